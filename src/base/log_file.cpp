#include "base/log_file.h"

#include <fcntl.h>

#include <cstdio>

#include "base/file.h"
#include "base/file_util.h"
#include "base/immortal.h"

namespace plax {
namespace {

constexpr int64_t kKeptBytes = 2 * 1024 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void LogFile::Configure(std::string path, SdkLogLevel level) {
  const std::lock_guard lock(mutex_);
  path_ = std::move(path);
  level_ = level;
}

std::string LogFile::path() const {
  const std::lock_guard lock(mutex_);
  return path_;
}

void LogFile::Init() {
  const std::lock_guard lock(mutex_);
  File file(path_, O_RDONLY);
  const int64_t size = file.size();
  if (size <= kKeptBytes || !file.seek(size - kKeptBytes)) return;
  const std::optional<std::string> tail = file.read();
  const std::string copy = path_ + ".old";
  if (!tail || !ubrik::WriteFile(copy, *tail) || std::rename(copy.c_str(), path_.c_str()) != 0) {
    ubrik::DeleteFile(copy);
  }
}

void LogFile::Write(SdkLogLevel level, std::string_view line) {
  if (!Admits(level)) return;
  const std::lock_guard lock(mutex_);
  if (path_.empty()) return;
  File file(path_, O_WRONLY | O_CREAT | O_APPEND);
  if (file.size() == 0) file.write(kByteOrderMark);
  file.write(line);
}

}  // namespace plax

plax::LogFile& ubrik::DefaultLogFile() {
  static plax::Immortal<plax::LogFile> file;
  return *file;
}
