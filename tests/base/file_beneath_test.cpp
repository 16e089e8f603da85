#include "base/file_beneath.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

// A file that is already there and is opened to be written, as a log is appended to or a cache
// replaced, is taken only from its own user, and is then closed to others. Another user's file
// keeps its content, owner and mode. Reading changes nothing.
TEST(FileBeneath, WritesOnlyIntoTheUsersOwnFilesAndClosesThemToOthers) {
  constexpr uid_t kOtherUser = 65534;
  const struct {
    const char* name;
    std::function<bool(const std::string& folder, const char* name)> open;
    std::string written;
  } opens[] = {
      {"append",
       [](const auto& folder, const char* name) {
         return OpenFileBeneath(folder, name, O_WRONLY | O_CREAT | O_APPEND).write("+");
       },
       "old+"},
      {"replace",
       [](const auto& folder, const char* name) { return WriteFileBeneath(folder, name, "new"); },
       "new"},
      {"read and write",
       [](const auto& folder, const char* name) {
         return static_cast<bool>(OpenFileBeneath(folder, name, O_RDWR));
       },
       "old"},
  };
  for (const auto& open : opens) {
    SCOPED_TRACE(open.name);
    const test::PlantedFolder folder;
    for (const char* name : {"own_0644", "own_0666", "others_0666"}) {
      std::ofstream(folder.data() / name) << "old";
      fs::permissions(folder.data() / name, std::string_view(name).ends_with("0644")
                                                ? static_cast<fs::perms>(0644)
                                                : static_cast<fs::perms>(0666));
    }
    const bool other_user = geteuid() == 0 && chown((folder.data() / "others_0666").c_str(),
                                                    kOtherUser, kOtherUser) == 0;
    for (const char* name : {"own_0644", "own_0666"}) {
      EXPECT_TRUE(open.open(folder.folder(), name)) << name;
      EXPECT_EQ(read_file(folder.data() / name), open.written) << name;
      EXPECT_EQ(fs::status(folder.data() / name).permissions(),
                fs::perms::owner_read | fs::perms::owner_write)
          << name;
    }
    if (other_user) {
      EXPECT_FALSE(open.open(folder.folder(), "others_0666"));
      EXPECT_EQ(read_file(folder.data() / "others_0666"), "old");
      EXPECT_EQ(fs::status(folder.data() / "others_0666").permissions(),
                static_cast<fs::perms>(0666));
    }
    EXPECT_TRUE(OpenFileBeneath(folder.folder(), "others_0666", O_RDONLY));
  }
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
