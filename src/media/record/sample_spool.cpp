/*
 * Stores each sample as a 32-bit length followed by its bytes, appended to one nameless file.
 * Draining rewinds, reads the entries back in the same order and frees the disk blocks behind it.
 */
#include "media/record/sample_spool.h"

#include <fcntl.h>

#include <cstring>

namespace plax {
namespace {

using Length = uint32_t;

constexpr int kNamelessFile = O_TMPFILE | O_RDWR;
constexpr int64_t kReleaseStepBytes = 1 << 20;

}  // namespace

SampleSpool::SampleSpool(const std::filesystem::path& folder) : file_(folder, kNamelessFile, 0600) {
  if (file_) return;
  std::error_code error;
  file_ = File(std::filesystem::temp_directory_path(error), kNamelessFile, 0600);
}

bool SampleSpool::Append(ByteView sample) {
  const auto length = static_cast<Length>(sample.size());
  std::string entry(reinterpret_cast<const char*>(&length), sizeof length);
  entry += text_view(sample);
  if (!file_.write(entry)) return false;
  ++count_;
  return true;
}

bool SampleSpool::Drain(const std::function<bool(ByteView)>& take) {
  if (count_ > 0 && !file_.seek(0)) return false;
  int64_t offset = 0;
  int64_t released = 0;
  for (; count_ > 0; --count_) {
    Length length = 0;
    const auto head = file_.read(sizeof length);
    if (!head || head->size() != sizeof length) return false;
    std::memcpy(&length, head->data(), sizeof length);
    const auto sample = file_.read(length);
    if (!sample || sample->size() != length || !take(byte_view(*sample))) return false;

    offset += static_cast<int64_t>(sizeof length) + length;
    // Waiting for 1 MiB to gather saves a system call per sample. The punched range starts at 0
    // again each time, and FALLOC_FL_KEEP_SIZE leaves the file's size alone. The result is
    // ignored, as a failed punch only keeps the space in use.
    if (offset - released >= kReleaseStepBytes) {
      fallocate(file_.descriptor(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, offset);
      released = offset;
    }
  }
  return true;
}

}  // namespace plax
