#include "base/pcm_dump.h"

#include <sys/stat.h>
#include <unistd.h>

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

// The audio plug-in opens its dump files in this folder by name, so the folder must be one that
// nobody else can have put a link into: the user's own, writable by the user alone.
bool is_private(const File& folder) {
  struct stat status {};
  return ::fstat(folder.descriptor(), &status) == 0 && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Nor may anybody else rename the folder and put a link in its place: the data folder that holds
// its name is the user's alone as well, or sticky, where only the user may move the user's names.
bool keeps_its_names(const File& data_folder) {
  struct stat status {};
  return ::fstat(data_folder.descriptor(), &status) == 0 &&
         ((status.st_mode & S_ISVTX) != 0 || is_private(data_folder));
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
  const File data_folder = OpenFolderBeneath(place().data_folder, "", false);
  if (!data_folder || !keeps_its_names(data_folder)) return false;
  const File folder = OpenFolderBeneath(place().data_folder, kPcmDumpFolderName, true);
  if (!folder || !is_private(folder)) return false;
  RemoveRegularFilesIn(folder);
  return true;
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
