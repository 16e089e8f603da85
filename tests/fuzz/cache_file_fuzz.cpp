// The compatibility document, as the cache file in the data folder or an answer of the service
// holds it, read into the keys of a call.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/cloud/compat_key_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool grey : {false, true}) (void)plax::CompatKeyTable::FromDocument(text, grey);
  return 0;
}
