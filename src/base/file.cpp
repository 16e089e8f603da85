#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace plax {

File::File(const std::filesystem::path& path, int flags, mode_t mode)
    : descriptor_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {}

File::~File() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

int64_t File::size() const {
  struct stat status {};
  return ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
}

bool File::seek(int64_t offset) {
  return ::lseek(descriptor_, offset, SEEK_SET) == offset;
}

std::optional<std::string> File::read(size_t max_bytes) {
  std::string data;
  std::array<char, 16384> buffer;
  while (data.size() < max_bytes) {
    const ssize_t count =
        ::read(descriptor_, buffer.data(), std::min(buffer.size(), max_bytes - data.size()));
    if (count == 0) break;
    if (count > 0) {
      data.append(buffer.data(), static_cast<size_t>(count));
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return data;
}

bool File::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = ::write(descriptor_, data.data(), data.size());
    if (count > 0) {
      data.remove_prefix(static_cast<size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return false;
    }
  }
  return descriptor_ >= 0;
}

}  // namespace plax
