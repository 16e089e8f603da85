// A data folder that another user of the machine could write to first: every name that the library
// keeps there is planted before start-up as a link out of the folder, a link to nothing yet, or a
// FIFO. Through the public API, in a host of its own that is killed if it hangs, both parts start,
// a call runs and both parts end. Nothing outside the data folder may change, what stood in each
// name's place must stay, and each clean-up must return within a second. In a folder with nothing
// planted, what the library creates must be its user's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "service/service.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/folder_snapshot.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

namespace fs = std::filesystem;

// The files that the library names in the data folder. The trimming of each of kLogs copies its end
// through NAME.old. The feedback zip carries the host's pid and is added per run; the log upload's
// zip is named by the second it is made, and cannot be planted.
constexpr const char* kLogs[] = {
    "plax_vchat.log",           "plax_vchat_ex.log", "plax_chat_profiles.log",
    "plax_chat_session_ex.log", "plax_http.log",     "plax_livestream.log",
};
constexpr const char* kOtherFiles[] = {
    "plax_chat_session.log", "plax_engine.log",  "plax_net_detect.log", "udpLive.log",
    "compat_data",           "velmora_plax.dmp", "crash.zip",           "plax_pcm_dump",
    "plax_pcm_dump_temp",    "out.pcm",
};
// The PCM dump folder, and a folder that the process test's output name goes through.
constexpr const char* kFolders[] = {"pcm_dump", "sub"};

// What makes the library act on a planted name: a crash dump to report, the lasting PCM dump
// marker, and logs large enough to be trimmed.
constexpr std::string_view kDumpSources[] = {"velmora_plax.dmp", "plax_pcm_dump_temp"};
constexpr size_t kTrimmedLogBytes = 2 * 1024 * 1024 + 4096;

enum class Plant { kNothing, kLinks, kLinksToNothing, kFifos };

struct Case {
  const char* name;
  Plant plant;
  bool real_sources;  // kDumpSources and kLogs are real files, and the trimming's copies planted.
};

void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

// The kind, mode and content of a name, or its link's target, and which file it is.
// Raw bytes of 16-bit mono PCM: one second of a quiet square wave at 16 kHz.
std::string test_sound() {
  std::string pcm;
  for (int i = 0; i < 16000; ++i) pcm += (i / 20) % 2 ? std::string("\x00\x10", 2) : "\x00\xf0";
  return pcm;
}

class DataFolderTest : public testing::TestWithParam<Case> {
 protected:
  // Plants `name` in the data folder as the case says, and what a link of it points at outside.
  void plant(const std::string& name, bool folder) {
    const fs::path target = outside_ / name;
    const fs::path place = data_ / name;
    switch (GetParam().plant) {
      case Plant::kNothing:
        return;
      case Plant::kLinks:
        if (folder) {
          outside_.write(name + "/a.pcm", "kept a");
          outside_.write(name + "/b.pcm", "kept b");
        } else {
          outside_.write(name, "what stands outside as " + name + "\n");
        }
        fs::create_symlink(target, place);
        break;
      case Plant::kLinksToNothing:
        fs::create_symlink(target, place);
        break;
      case Plant::kFifos:
        ASSERT_EQ(mkfifo(place.c_str(), 0600), 0) << place;
        break;
    }
    planted_.emplace(name, *test::look(place));
  }

  void plant_everything(pid_t host) {
    const bool real_sources = GetParam().real_sources;
    for (const std::string log : kLogs) {
      if (real_sources) {
        own(log, std::string(kTrimmedLogBytes, 'x') + "\n");
        plant(log + ".old", false);
      } else {
        plant(log, false);
      }
    }
    for (const std::string name : kOtherFiles) {
      if (real_sources && std::ranges::count(kDumpSources, name) > 0) {
        own(name, "a dump of the host's own\n");
      } else {
        plant(name, false);
      }
    }
    plant("plax_feedback_" + std::to_string(host) + ".zip", false);
    for (const char* name : kFolders) plant(name, true);
  }

  // A regular file of the host's own in the data folder.
  void own(const std::string& name, const std::string& content) {
    data_.write(name, content);
    own_.push_back(name);
  }

  // Whatever the library made in the data folder is its user's alone.
  void expect_private_creations() {
    for (const auto& [name, entry] : test::snapshot(data_.path())) {
      if (planted_.contains(name) || std::ranges::count(own_, name) > 0) continue;
      const mode_t expected = entry.type == fs::file_type::directory ? 0700 : 0600;
      EXPECT_EQ(entry.mode & 0777, expected) << name << " is not its user's alone";
    }
  }

  service::Service service_;
  test::TempFolder data_;
  test::TempFolder outside_;  // Where the planted links point.
  test::TempFolder input_;    // Settings and the process test's input.
  test::FolderSnapshot planted_;
  std::vector<std::string> own_;
};

TEST_P(DataFolderTest, NothingOutsideChangesAndBothPartsEndPromptly) {
  service_.write_settings(input_ / "server.json");
  const fs::path sound = input_.write("in.pcm", test_sound());
  test::ChildProcess host({test::built_program("api_data_folder_host").string(),
                           data_.path().string() + "/", (input_ / "server.json").string(),
                           sound.string(),
                           GetParam().plant == Plant::kNothing ? "written" : "refused"});
  ASSERT_NO_FATAL_FAILURE(plant_everything(host.pid()));
  const test::FolderSnapshot outside_before = test::snapshot(outside_.path());

  host.write_input("go\n");
  const std::optional<int> exit_code = host.wait();
  EXPECT_EQ(exit_code, 0) << (exit_code ? "" : "the host hung; it was killed\n") << host.output();
  if (!exit_code) {
    host.send_signal(SIGKILL);
    ASSERT_TRUE(host.wait());
  }

  EXPECT_EQ(test::differences(outside_before, test::snapshot(outside_.path())), "") << "outside";
  for (const auto& [name, entry] : planted_) {
    const std::optional<test::FileFacts> now = test::look(data_ / name);
    EXPECT_TRUE(now && *now == entry) << name << " in the data folder did not stay as it was";
  }
  expect_private_creations();
}

INSTANTIATE_TEST_SUITE_P(Planted, DataFolderTest,
                         testing::Values(Case{"Nothing", Plant::kNothing, false},
                                         Case{"Links", Plant::kLinks, false},
                                         Case{"LinksToNothing", Plant::kLinksToNothing, false},
                                         Case{"Fifos", Plant::kFifos, false},
                                         Case{"LinksBesideRealSources", Plant::kLinks, true},
                                         Case{"FifosBesideRealSources", Plant::kFifos, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace plax
