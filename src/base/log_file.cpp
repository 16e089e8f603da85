#include "base/log_file.h"

#include <fcntl.h>

#include "base/file.h"
#include "base/file_beneath.h"
#include "base/immortal.h"

namespace plax {
namespace {

constexpr int64_t kKeptBytes = 2 * 1024 * 1024;
// No honest run writes this much; a file that reaches it while lines are written is cut as by
// `Init`, so that no log grows without end.
constexpr int64_t kCutWhileRunningBytes = 64 * 1024 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void LogFile::Configure(std::string folder, std::string name, SdkLogLevel level) {
  const std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
  name_ = std::move(name);
  level_ = level;
}

void LogFile::Init() {
  const std::lock_guard lock(mutex_);
  if (name_.empty()) return;
  // One open folder for the read, the copy and the rename, so that all three meet the same files.
  const File folder = OpenFolderBeneath(folder_, "", false);
  File file = OpenFileAt(folder, name_, O_RDONLY);
  const int64_t size = file.size();
  if (size <= kKeptBytes || !file.seek(size - kKeptBytes)) return;
  const std::optional<std::string> tail = file.read();
  if (!tail) return;
  const std::string copy = name_ + ".old";
  if (!OpenFileAt(folder, copy, O_WRONLY | O_CREAT | O_TRUNC).write(*tail) ||
      !RenameFileAt(folder, copy, name_)) {
    RemoveFileBeneath(folder_, copy);
  }
}

void LogFile::Write(SdkLogLevel level, std::string_view line) {
  if (!Admits(level)) return;
  {
    const std::lock_guard lock(mutex_);
    if (name_.empty()) return;
    File file = OpenFileBeneath(folder_, name_, O_WRONLY | O_CREAT | O_APPEND);
    if (!file) return;
    if (file.size() == 0) file.write(kByteOrderMark);
    file.write(line);
    if (file.size() < kCutWhileRunningBytes) return;
  }
  Init();
}

}  // namespace plax

plax::LogFile& ubrik::DefaultLogFile() {
  static plax::Immortal<plax::LogFile> file;
  return *file;
}
