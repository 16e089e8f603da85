// Every log that the library keeps in its data folder, with something else planted in the log's
// place first, as another user of a shared folder can.
#include <fcntl.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "base/engine_log.h"
#include "base/file.h"
#include "base/sdk_log.h"
#include "support/folder_snapshot.h"
#include "support/planted_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

namespace fs = std::filesystem;
using test::Planted;

// One way in which a log of the data folder is opened, trimmed and written, under the name that
// the library gives that log.
struct LogDoor {
  std::string file;
  std::function<void(const std::string& folder)> open_and_write;
};

std::vector<LogDoor> log_doors() {
  std::vector<LogDoor> doors;
  for (const char* name : {"plax_vchat.log", "plax_http.log"}) {
    doors.push_back({name, [name](const std::string& folder) {
                       LogFile file;
                       file.Configure(folder, name, SdkLogLevel::kInfo);
                       file.Init();
                       log_to(file, SdkLogLevel::kInfo, "a line");
                     }});
  }
  const std::pair<int, const char*> slots[] = {{kLogSlotCallEx, "plax_vchat_ex"},
                                               {kLogSlotEngine, "plax_chat_session_ex"},
                                               {kLogSlotProfiles, "plax_chat_profiles"},
                                               {kLogSlotLive, "plax_livestream"},
                                               {kLogSlotLive + 1, "plax_livestream_1"}};
  for (const auto& [slot, name] : slots) {
    doors.push_back({std::string(name) + ".log", [slot, name](const std::string& folder) {
                       const ubrik::AtExitManager at_exit;
                       LogPlaxMng::GetInstance()->GetLog(slot, folder, name, false);
                       log_to(slot, SdkLogLevel::kInfo, "a line");
                     }});
  }
  for (const char* name : {"plax_chat_session", "plax_net_detect", "udpLive"}) {
    doors.push_back({std::string(name) + ".log", [name](const std::string& folder) {
                       EngineLogger logger;
                       logger.open({.level = 6, .directory = folder, .name = name});
                       logger.log({EngineLogLevel::kInfo, __FILE__, __LINE__}, "a line");
                     }});
  }
  return doors;
}

// Runs `door` on a thread of its own, with `folder` as its data folder. False when it had to be
// freed from a FIFO's open.
bool returns(const LogDoor& door, const fs::path& folder) {
  std::promise<void> done;
  std::jthread thread([&] {
    door.open_and_write(folder.native() + '/');
    done.set_value();
  });
  const bool returned = done.get_future().wait_for(test::kPatience) == std::future_status::ready;
  // An open of either end of a FIFO waits for the other end, which this holds until the door is
  // through.
  File other_end;
  if (!returned) other_end = File(folder / door.file, O_RDWR | O_NONBLOCK);
  thread.join();
  return returned;
}

TEST(LogPlantedNames, WhatStandsInALogsPlaceStaysAndTheLogWritesNoLine) {
  // A link to a large file stands for the trimming, which would read through it.
  const Planted plants[] = {Planted::kLinkToFile, Planted::kLinkToLargeFile, Planted::kDanglingLink,
                            Planted::kFifo};
  for (const LogDoor& door : log_doors()) {
    for (const Planted plant : plants) {
      SCOPED_TRACE(door.file + " is " + std::string(test::name_of(plant)));
      const test::PlantedFolder planted;
      planted.plant(door.file, plant);
      const test::FolderSnapshot data_before = test::snapshot(planted.data());

      EXPECT_TRUE(returns(door, planted.data()));
      EXPECT_EQ(test::differences(data_before, test::snapshot(planted.data())), "");
      EXPECT_TRUE(planted.outside_unchanged());
    }
  }
}

TEST(LogPlantedNames, AFreeNameBecomesALogOfTheUsersAlone) {
  for (const LogDoor& door : log_doors()) {
    SCOPED_TRACE(door.file);
    const test::PlantedFolder planted;
    ASSERT_TRUE(returns(door, planted.data()));
    const test::FolderSnapshot made = test::snapshot(planted.data());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.begin()->first, door.file);
    EXPECT_THAT(made.begin()->second.content, testing::HasSubstr("a line\r\n"));
    EXPECT_EQ(made.begin()->second.mode & 07777, 0600u);
  }
}

}  // namespace
}  // namespace plax
