// The shared record file that keeps the machine's identifier. Other programs write it too, so its
// contents are outside input. The digest is made right, so that the reader gets past it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/crypto/digest.h"
#include "base/machine/record_file.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kDigestOffset = 8;
  constexpr size_t kCountOffset = 24;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() >= kCountOffset) {
    bytes.replace(kDigestOffset, kCountOffset - kDigestOffset,
                  ubrik::MakeMd5Digest(std::string_view(bytes).substr(kCountOffset)));
  }
  const auto& path = plax::fuzz::write_input_file(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  bytes.size(), ".dat");
  const plax::CRecordFile file(path);
  for (const uint32_t id : {1u, 2u, 3u}) (void)file.ReadRecord(id);
  // A write reads the file first, and keeps the other records.
  (void)file.WriteRecord(2, "written");
  (void)file.ReadRecord(2);
  return 0;
}
