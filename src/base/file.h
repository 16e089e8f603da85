#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plax {

// An open file: closed with the object, and not inherited by child programs.
class File {
 public:
  File() = default;
  // `flags` are those of open(2).
  File(const std::filesystem::path& path, int flags, mode_t mode = 0666);
  // Takes over a descriptor, such as one end of a pipe.
  explicit File(int descriptor) : descriptor_(descriptor) {}
  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  File& operator=(File other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  ~File();

  explicit operator bool() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }

  // -1 unless this is an open regular file.
  int64_t size() const;
  bool seek(int64_t offset);
  // Fewer than `max_bytes` only at the end of the file; nothing on an error.
  std::optional<std::string> read(size_t max_bytes = SIZE_MAX);
  // True when all of `data` was written.
  bool write(std::string_view data);

 private:
  int descriptor_ = -1;
};

}  // namespace plax
