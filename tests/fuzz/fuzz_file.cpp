/*
 * Keeps one file per suffix in a temporary folder made on the first call, and overwrites it with
 * each input.
 */
#include "fuzz_file.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>

namespace plax::fuzz {
namespace {

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plax-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
  std::map<std::string, std::filesystem::path> files;
};

}  // namespace

const std::filesystem::path& write_input_file(const uint8_t* data, size_t size,
                                              const char* suffix) {
  static Folder folder;
  // Map entries never move, so a path returned earlier stays valid when another suffix is added.
  auto [entry, added] = folder.files.try_emplace(suffix);
  if (added) entry->second = folder.path / (std::string("input") + suffix);
  // The temporary stream closes with this statement, flushing the bytes before the caller opens
  // the path.
  std::ofstream(entry->second, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return entry->second;
}

}  // namespace plax::fuzz
