#include "base/file_beneath.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/planted_folder.h"

namespace plax {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// A data folder with each kind of thing that may stand in a name's place planted in it.
struct PlantedEverything : test::PlantedFolder {
  PlantedEverything() {
    plant("linked_folder", test::Planted::kLinkToFolder);
    plant("linked_file", test::Planted::kLinkToFile);
    plant("dangling", test::Planted::kDanglingLink);
    plant("fifo", test::Planted::kFifo);
  }
  fs::path operator/(std::string_view name) const { return data() / name; }
  void write(std::string_view name, std::string_view content) const {
    fs::create_directories((data() / name).parent_path());
    std::ofstream(data() / name) << content;
  }
};

TEST(FileBeneath, RefusesLinksFifosAndEscapesAtEveryStep) {
  const PlantedEverything planted;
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
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(planted / "fifo")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted / "dangling")));
}

TEST(FileBeneath, WritesReadsAndRemovesRealFilesPrivately) {
  const PlantedEverything planted;
  ASSERT_TRUE(OpenFolderBeneath(planted.folder(), "a/b/", true));
  EXPECT_EQ(fs::status(planted / "a").permissions(), fs::perms::owner_all);
  ASSERT_TRUE(WriteFileBeneath(planted.folder(), "a/b/f", "abc"));
  EXPECT_EQ(fs::status(planted / "a/b/f").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFileBeneath(planted.folder(), "a//b/f"), "abc");
  EXPECT_TRUE(OpenFileBeneath(planted.folder(), "a/b/f", O_WRONLY | O_APPEND).write("d"));
  EXPECT_EQ(read_file(planted / "a/b/f"), "abcd");
  EXPECT_FALSE(WriteFileBeneath(planted.folder(), "missing/f", ""));
  EXPECT_TRUE(RemoveFileBeneath(planted.folder(), "a/b/f"));
  EXPECT_FALSE(fs::exists(planted / "a/b/f"));

  // The data folder's own path may be a link.
  const test::TempFolder other;
  fs::create_symlink(planted.data(), other / "data_link");
  EXPECT_TRUE(WriteFileBeneath((other / "data_link").native(), "g", "g"));
  EXPECT_EQ(read_file(planted / "g"), "g");
}

TEST(FileBeneath, ClearsAndRenamesOnlyRegularFiles) {
  const PlantedEverything planted;
  planted.write("one", "1");
  planted.write("two", "2");
  planted.write("sub/three", "3");
  const File folder = OpenFolderBeneath(planted.folder(), "", false);
  ASSERT_TRUE(folder);

  EXPECT_TRUE(RenameFileAt(folder, "one", "two"));
  EXPECT_EQ(read_file(planted / "two"), "1");
  for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"two", "linked_file"}, {"two", "fifo"}, {"linked_file", "new"}, {"two", "sub/x"}}) {
    EXPECT_FALSE(RenameFileAt(folder, from, to)) << from << " to " << to;
  }

  RemoveRegularFilesIn(folder);
  EXPECT_FALSE(fs::exists(planted / "two"));
  for (const char* kept : {"linked_folder", "linked_file", "dangling", "fifo", "sub/three"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted / kept))) << kept;
  }
  EXPECT_TRUE(planted.outside_unchanged());
}

}  // namespace
}  // namespace plax
