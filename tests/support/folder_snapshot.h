// What a folder holds, name by name, for tests that show that nothing in it changed: each name's
// kind, mode, inode and content (a file's bytes, a link's target). Nothing is followed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace plax::test {

struct FileFacts {
  std::filesystem::file_type type;
  mode_t mode;
  ino_t inode;
  std::string content;

  bool operator==(const FileFacts&) const = default;
};

// Nothing when there is no such name.
std::optional<FileFacts> look(const std::filesystem::path& path);

using FolderSnapshot = std::map<std::string, FileFacts>;

// Everything below `folder`, by its name relative to it.
FolderSnapshot snapshot(const std::filesystem::path& folder);

// A line for each name that went, came or changed between the two; empty when none did.
std::string differences(const FolderSnapshot& before, const FolderSnapshot& after);

}  // namespace plax::test
