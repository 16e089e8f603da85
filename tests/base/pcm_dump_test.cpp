/*
 * Checks where audio dumps are written and what clearing their folder may remove. Each test builds
 * a fresh data folder, points the dump code at it, sets a stamp where it writes, then clears or
 * writes and looks at what is left. The folder and the stamp are state of the process that
 * outlasts a test, so each test sets what it needs before the calls it checks.
 */
#include "base/pcm_dump.h"

#include <gmock/gmock.h>

#include <fstream>

#include "support/planted_folder.h"

namespace plax {
namespace {

namespace fs = std::filesystem;
using test::Planted;
using test::PlantedFolder;
using test::read_file;

TEST(PcmDump, NamesFilesByStampAndClearsOnlyRegularFiles) {
  const PlantedFolder planted;
  fs::create_directories(planted.data() / "pcm_dump/sub");
  std::ofstream(planted.data() / "pcm_dump/old.pcm") << "1";
  std::ofstream(planted.data() / "pcm_dump/sub/kept.pcm") << "2";
  // One entry of each planted kind stands beside old.pcm in the dump folder; clearing must take
  // old.pcm and leave these.
  for (const Planted kind : test::kEveryPlant) {
    planted.plant("pcm_dump/" + std::string(name_of(kind)), kind);
  }
  SetPcmDumpFolder(planted.folder());
  SetPcmDumpStamp(77);
  EXPECT_TRUE(ClearPcmDumpFolder());
  WritePcmDumpFile(false, "mic.pcm", "abc");
  // The stamp becomes the prefix of the file name: 77 and "mic.pcm" give 77_mic.pcm.
  EXPECT_EQ(read_file(planted.data() / "pcm_dump/77_mic.pcm"), "abc");
  EXPECT_EQ(read_file(planted.data() / "pcm_dump/sub/kept.pcm"), "2");
  EXPECT_FALSE(fs::exists(planted.data() / "pcm_dump/old.pcm"));
  for (const Planted kind : test::kEveryPlant) {
    EXPECT_TRUE(planted.still_planted("pcm_dump/" + std::string(name_of(kind)), kind));
  }
  EXPECT_TRUE(planted.outside_unchanged());
}

// Whatever stands where the dump folder or a dump file belongs stays, and nothing outside the data
// folder is cleared or written through it.
TEST(PcmDump, WhatStandsInADumpNamesPlaceStays) {
  struct Case {
    const char* name;
    Planted kind;
  };
  std::vector<Case> cases;
  for (const Planted kind : test::kEveryPlant) {
    // Each kind is tried in two places: as the dump folder itself, and as the very file that stamp
    // 5 and "mic.pcm" lead to.
    cases.push_back({"pcm_dump", kind});
    cases.push_back({"pcm_dump/5_mic.pcm", kind});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " as " + std::string(name_of(c.kind)));
    const PlantedFolder planted;
    planted.plant(c.name, c.kind);
    SetPcmDumpFolder(planted.folder());
    SetPcmDumpStamp(5);
    // Clearing fails only where the folder itself is replaced; a planted entry within a real
    // folder is passed over and the call succeeds. The string_view makes this a comparison of
    // text, not of pointers.
    EXPECT_EQ(ClearPcmDumpFolder(), std::string_view(c.name) != "pcm_dump");
    WritePcmDumpFile(false, "mic.pcm", "abc");
    EXPECT_TRUE(planted.still_planted(c.name, c.kind));
    EXPECT_TRUE(planted.outside_unchanged());
  }
  // The setting would otherwise go on naming a folder whose PlantedFolder is gone.
  SetPcmDumpFolder({});
}

TEST(PcmDump, AFolderThatOthersCanWriteToIsNotCleared) {
  const PlantedFolder planted;
  fs::create_directories(planted.data() / "pcm_dump");
  std::ofstream(planted.data() / "pcm_dump/theirs.pcm") << "1";
  fs::permissions(planted.data() / "pcm_dump", fs::perms::all);
  SetPcmDumpFolder(planted.folder());
  EXPECT_FALSE(ClearPcmDumpFolder());
  EXPECT_EQ(read_file(planted.data() / "pcm_dump/theirs.pcm"), "1");
  // Only the mode changes between the two calls, so the mode alone decides that the first is
  // refused and the second clears.
  fs::permissions(planted.data() / "pcm_dump", fs::perms::owner_all);
  EXPECT_TRUE(ClearPcmDumpFolder());
  EXPECT_FALSE(fs::exists(planted.data() / "pcm_dump/theirs.pcm"));
  SetPcmDumpFolder({});
}

// The audio plug-in is handed the dump folder by name, so a data folder in which another user
// could rename it and put a link in its place takes no dumps: one that others may write to, unless
// it is sticky.
TEST(PcmDump, ADataFolderInWhichOthersCouldRenameTheDumpFolderTakesNone) {
  // In a sticky folder an entry can be renamed only by its owner, the folder's owner or a
  // privileged process, so 01777 and 01770 pass where 0777 and 0770 do not. Write permission for
  // the group alone (0770) or for others alone (0703) is enough to refuse.
  const struct {
    fs::perms mode;
    bool taken;
  } cases[] = {
      {static_cast<fs::perms>(0700), true},  {static_cast<fs::perms>(0755), true},
      {static_cast<fs::perms>(01777), true}, {static_cast<fs::perms>(01770), true},
      {static_cast<fs::perms>(0777), false}, {static_cast<fs::perms>(0770), false},
      {static_cast<fs::perms>(0703), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << static_cast<int>(c.mode));
    const PlantedFolder planted;
    fs::create_directories(planted.data() / "pcm_dump");
    std::ofstream(planted.data() / "pcm_dump/old.pcm") << "1";
    fs::permissions(planted.data(), c.mode);
    SetPcmDumpFolder(planted.folder());
    EXPECT_EQ(ClearPcmDumpFolder(), c.taken);
    // A refusal must leave the old dump where it was, so the file exists exactly when the folder
    // is not taken.
    EXPECT_EQ(fs::exists(planted.data() / "pcm_dump/old.pcm"), !c.taken);
    fs::permissions(planted.data(), fs::perms::owner_all);
  }
  SetPcmDumpFolder({});
}

}  // namespace
}  // namespace plax
