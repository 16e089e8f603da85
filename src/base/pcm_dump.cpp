#include "base/pcm_dump.h"

#include <mutex>

#include "base/file_beneath.h"
#include "base/file_util.h"
#include "base/immortal.h"

namespace plax {
namespace {

struct DumpPlace {
  std::mutex mutex;
  std::string data_folder;
  int64_t stamp = 0;
};

DumpPlace& place() {
  static Immortal<DumpPlace> place;
  return *place;
}

}  // namespace

void SetPcmDumpFolder(std::string data_folder) {
  const std::lock_guard lock(place().mutex);
  place().data_folder = std::move(data_folder);
}

void SetPcmDumpStamp(int64_t stamp) {
  const std::lock_guard lock(place().mutex);
  place().stamp = stamp;
}

bool ClearPcmDumpFolder() {
  const std::lock_guard lock(place().mutex);
  const File folder = OpenFolderBeneath(place().data_folder, kPcmDumpFolderName, true);
  RemoveRegularFilesIn(folder);
  return static_cast<bool>(folder);
}

void WritePcmDumpFile(bool full_path, std::string_view name, std::string_view data) {
  const std::lock_guard lock(place().mutex);
  if (full_path) {
    ubrik::WriteFile(name, data);
    return;
  }
  std::string dump_name =
      std::string(kPcmDumpFolderName) + '/' + std::to_string(place().stamp) + '_';
  WriteFileBeneath(place().data_folder, dump_name.append(name), data);
}

}  // namespace plax
