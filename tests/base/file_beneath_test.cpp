#include "base/file_beneath.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace plax {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;

// A data folder beside an outside folder whose files must never change, with a link to each kind
// of thing planted in the data folder.
struct PlantedFolder {
  TempFolder root;
  fs::path data = root / "data";
  fs::path outside = root / "outside";

  PlantedFolder() {
    root.write("outside/file", "outside");
    fs::create_directories(data);
    fs::create_symlink(outside, data / "linked_folder");
    fs::create_symlink(outside / "file", data / "linked_file");
    fs::create_symlink(outside / "missing", data / "dangling");
    ::mkfifo((data / "fifo").c_str(), 0600);
  }
  std::string folder() const { return data.native() + '/'; }
  bool outside_unchanged() const {
    return read_file(outside / "file") == "outside" &&
           std::distance(fs::directory_iterator(outside), fs::directory_iterator()) == 1;
  }
};

TEST(FileBeneath, RefusesLinksFifosAndEscapesAtEveryStep) {
  const PlantedFolder planted;
  for (const char* name :
       {"linked_file", "dangling", "fifo", "linked_folder/file", "linked_folder/new",
        "../outside/file", "/etc/passwd", "a/../b", "", "."}) {
    EXPECT_FALSE(OpenFileBeneath(planted.folder(), name, O_RDONLY)) << name;
    EXPECT_FALSE(OpenFileBeneath(planted.folder(), name, O_WRONLY | O_CREAT | O_APPEND)) << name;
    EXPECT_FALSE(WriteFileBeneath(planted.folder(), name, "planted")) << name;
    EXPECT_FALSE(ReadFileBeneath(planted.folder(), name)) << name;
    EXPECT_FALSE(RemoveFileBeneath(planted.folder(), name)) << name;
  }
  for (const char* name : {"linked_folder", "linked_folder/sub", "linked_file", "fifo", ".."}) {
    EXPECT_FALSE(OpenFolderBeneath(planted.folder(), name, true)) << name;
  }
  EXPECT_TRUE(planted.outside_unchanged());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(planted.data / "fifo")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted.data / "dangling")));
}

TEST(FileBeneath, WritesReadsAndRemovesRealFilesPrivately) {
  const PlantedFolder planted;
  ASSERT_TRUE(OpenFolderBeneath(planted.folder(), "a/b/", true));
  EXPECT_EQ(fs::status(planted.data / "a").permissions(), fs::perms::owner_all);
  ASSERT_TRUE(WriteFileBeneath(planted.folder(), "a/b/f", "abc"));
  EXPECT_EQ(fs::status(planted.data / "a/b/f").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFileBeneath(planted.folder(), "a//b/f"), "abc");
  EXPECT_TRUE(OpenFileBeneath(planted.folder(), "a/b/f", O_WRONLY | O_APPEND).write("d"));
  EXPECT_EQ(read_file(planted.data / "a/b/f"), "abcd");
  EXPECT_FALSE(WriteFileBeneath(planted.folder(), "missing/f", ""));
  EXPECT_TRUE(RemoveFileBeneath(planted.folder(), "a/b/f"));
  EXPECT_FALSE(fs::exists(planted.data / "a/b/f"));

  // The data folder's own path may be a link.
  fs::create_symlink(planted.data, planted.root / "data_link");
  EXPECT_TRUE(WriteFileBeneath((planted.root / "data_link").native(), "g", "g"));
  EXPECT_EQ(read_file(planted.data / "g"), "g");
}

TEST(FileBeneath, ClearsAndRenamesOnlyRegularFiles) {
  const PlantedFolder planted;
  planted.root.write("data/one", "1");
  planted.root.write("data/two", "2");
  planted.root.write("data/sub/three", "3");
  const File folder = OpenFolderBeneath(planted.folder(), "", false);
  ASSERT_TRUE(folder);

  EXPECT_TRUE(RenameFileAt(folder, "one", "two"));
  EXPECT_EQ(read_file(planted.data / "two"), "1");
  for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"two", "linked_file"}, {"two", "fifo"}, {"linked_file", "new"}, {"two", "sub/x"}}) {
    EXPECT_FALSE(RenameFileAt(folder, from, to)) << from << " to " << to;
  }

  RemoveRegularFilesIn(folder);
  EXPECT_FALSE(fs::exists(planted.data / "two"));
  for (const char* kept : {"linked_folder", "linked_file", "dangling", "fifo", "sub/three"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted.data / kept))) << kept;
  }
  EXPECT_TRUE(planted.outside_unchanged());
}

}  // namespace
}  // namespace plax
