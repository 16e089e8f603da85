#include "base/pcm_dump.h"

#include <filesystem>
#include <mutex>

#include "base/file_util.h"
#include "base/immortal.h"

namespace plax {
namespace {

struct DumpPlace {
  std::mutex mutex;
  std::string folder;
  int64_t stamp = 0;
};

DumpPlace& place() {
  static Immortal<DumpPlace> place;
  return *place;
}

}  // namespace

void SetPcmDumpFolder(std::string folder) {
  const std::lock_guard lock(place().mutex);
  place().folder = std::move(folder);
}

void SetPcmDumpStamp(int64_t stamp) {
  const std::lock_guard lock(place().mutex);
  place().stamp = stamp;
}

void ClearPcmDumpFolder() {
  const std::lock_guard lock(place().mutex);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(place().folder, error), end;
       !error && entry != end; entry.increment(error)) {
    ubrik::DeleteFile(entry->path());
  }
  ubrik::CreateDirectoryRecursively(place().folder);
}

void WritePcmDumpFile(bool full_path, std::string_view name, std::string_view data) {
  const std::lock_guard lock(place().mutex);
  std::string path = full_path ? "" : place().folder + std::to_string(place().stamp) + '_';
  ubrik::WriteFile(path.append(name), data);
}

}  // namespace plax
