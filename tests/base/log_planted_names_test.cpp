// Every log that the library keeps in its data folder, with something else planted in the log's
// place first, as another user of a shared folder can.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "base/engine_log.h"
#include "base/file.h"
#include "base/sdk_log.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

namespace fs = std::filesystem;
using test::read_file;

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

enum class Plant { kNothing, kLinkToFileOutside, kLinkToLargeFileOutside, kDanglingLink, kFifo };

// What the folder holds, name by name: the target of a link, "fifo", or a file's bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    std::string& what = found[entry.path().filename()];
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(entry.path()).native();
    } else if (fs::is_fifo(status)) {
      what = "fifo";
    } else {
      what = read_file(entry.path());
    }
  }
  return found;
}

std::string names(const std::map<std::string, std::string>& contents) {
  std::string text;
  for (const auto& [name, what] : contents)
    text += name + " (" + std::to_string(what.size()) + ") ";
  return text;
}

// A data folder beside a folder whose files must never change. The large file outside is above
// the trimming size of both kinds of log.
struct SharedFolder {
  test::TempFolder root;
  fs::path data = root / "data";
  fs::path outside = root / "outside";

  SharedFolder() {
    root.write("outside/file", "outside\n");
    root.write("outside/large", std::string(4 << 20, 'o') + "the end");
    fs::create_directories(data);
  }

  void plant(Plant plant, const std::string& name) const {
    const fs::path at = data / name;
    switch (plant) {
      case Plant::kNothing:
        break;
      case Plant::kLinkToFileOutside:
        fs::create_symlink(outside / "file", at);
        break;
      case Plant::kLinkToLargeFileOutside:
        fs::create_symlink(outside / "large", at);
        break;
      case Plant::kDanglingLink:
        fs::create_symlink(outside / "missing", at);
        break;
      case Plant::kFifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
    }
  }

  // Runs `door` on a thread of its own. False when it had to be freed from a FIFO's open.
  bool returns(const LogDoor& door) const {
    std::promise<void> done;
    std::jthread thread([&] {
      door.open_and_write(data.native() + '/');
      done.set_value();
    });
    const bool returned = done.get_future().wait_for(test::kPatience) == std::future_status::ready;
    // An open of either end of a FIFO waits for the other end, which this holds until the door
    // is through.
    File other_end;
    if (!returned) other_end = File(data / door.file, O_RDWR | O_NONBLOCK);
    thread.join();
    return returned;
  }
};

TEST(LogPlantedNames, WhatStandsInALogsPlaceStaysAndTheLogWritesNoLine) {
  const std::pair<Plant, const char*> plants[] = {
      {Plant::kLinkToFileOutside, "a link to a file outside"},
      {Plant::kLinkToLargeFileOutside, "a link to a large file outside"},
      {Plant::kDanglingLink, "a dangling link"},
      {Plant::kFifo, "a FIFO"}};
  for (const LogDoor& door : log_doors()) {
    for (const auto& [plant, planted] : plants) {
      SCOPED_TRACE(door.file + " is " + planted);
      const SharedFolder shared;
      shared.plant(plant, door.file);
      const auto data_before = contents(shared.data);
      const auto outside_before = contents(shared.outside);

      EXPECT_TRUE(shared.returns(door));
      const auto data_after = contents(shared.data);
      EXPECT_TRUE(data_after == data_before) << names(data_after);
      EXPECT_TRUE(contents(shared.outside) == outside_before);
    }
  }
}

TEST(LogPlantedNames, AFreeNameBecomesALogOfTheUsersAlone) {
  for (const LogDoor& door : log_doors()) {
    SCOPED_TRACE(door.file);
    const SharedFolder shared;
    ASSERT_TRUE(shared.returns(door));
    EXPECT_THAT(contents(shared.data),
                testing::ElementsAre(testing::Pair(door.file, testing::HasSubstr("a line\r\n"))));
    EXPECT_EQ(fs::status(shared.data / door.file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

}  // namespace
}  // namespace plax
