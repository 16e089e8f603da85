/*
 * Records the entries of a folder tree and words how two records differ. snapshot() walks the tree
 * and asks look() about each entry, and differences() compares two such maps by name, with
 * describe() wording a state for its lines.
 */
#include "support/folder_snapshot.h"

#include <sys/stat.h>

#include "support/temp_folder.h"

namespace plax::test {

namespace fs = std::filesystem;

namespace {

std::string describe(const FileFacts& facts) {
  // The mode is printed in decimal, so 0644 reads as 420. Inode and bytes are not worded: a file
  // swapped for one of equal size still gets a line, with the same description on both sides.
  return "type " + std::to_string(static_cast<int>(facts.type)) + ", mode " +
         std::to_string(facts.mode & 07777) + ", " + std::to_string(facts.content.size()) +
         " bytes";
}

}  // namespace

std::optional<FileFacts> look(const fs::path& path) {
  struct stat status {};
  // lstat() sees the link itself, so a dangling link counts as present.
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  FileFacts facts{fs::symlink_status(path).type(), status.st_mode, status.st_ino, {}};
  if (S_ISLNK(status.st_mode)) facts.content = fs::read_symlink(path);
  if (S_ISREG(status.st_mode)) facts.content = read_file(path);
  return facts;
}

FolderSnapshot snapshot(const fs::path& folder) {
  FolderSnapshot entries;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(folder)) {
    // An entry that vanishes between the walk and this look is left out.
    if (std::optional<FileFacts> facts = look(item.path())) {
      entries.emplace(item.path().lexically_relative(folder), std::move(*facts));
    }
  }
  return entries;
}

std::string differences(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::string text;
  for (const auto& [name, facts] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      text += name + " is gone\n";
    } else if (!(found->second == facts)) {
      text += name + " changed: " + describe(facts) + " became " + describe(found->second) + '\n';
    }
  }
  for (const auto& [name, facts] : after) {
    if (!before.contains(name)) text += name + " appeared: " + describe(facts) + '\n';
  }
  return text;
}

}  // namespace plax::test
