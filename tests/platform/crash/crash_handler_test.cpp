// Where the crash handler hands a fatal signal on: to the action that was there before it, and
// never to itself, also when a second handler was installed over the first.
#include "platform/crash/crash_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <vector>

#include "support/planted_folder.h"

namespace plax {
namespace {

constexpr int kHostExitCode = 3;

void host_handler(int) {
  _exit(kHostExitCode);
}

void install_host_handler(int signal_number) {
  struct sigaction action {};
  action.sa_handler = host_handler;
  sigaction(signal_number, &action, nullptr);
}

std::vector<std::unique_ptr<CrashHandler>> install(int count, const test::TempFolder& folder) {
  std::vector<std::unique_ptr<CrashHandler>> handlers;
  for (int i = 0; i < count; ++i) {
    handlers.push_back(std::make_unique<CrashHandler>(folder / "crash.dmp", "none.so"));
  }
  return handlers;
}

struct Case {
  int handlers;
  bool host_handler;  // Else the default action was there before.
};

// Raised signals: a handler that hands on to itself recurses until the stack overflows, which
// ends the process with SIGSEGV instead. The sanitizers take the default action of SIGSEGV, SIGBUS
// and SIGFPE for a report of their own, so those would not show the action of before.
constexpr int kSignals[] = {SIGABRT, SIGILL};

TEST(CrashHandlerDeathTest, EndsAsTheEarlierActionWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : {Case{1, false}, Case{2, false}, Case{1, true}, Case{2, true}}) {
    for (const int signal_number : kSignals) {
      SCOPED_TRACE(testing::Message() << c.handlers << " handler(s), host handler "
                                      << c.host_handler << ", signal " << signal_number);
      const auto crash = [&] {
        test::TempFolder folder;
        if (c.host_handler) install_host_handler(signal_number);
        const auto handlers = install(c.handlers, folder);
        raise(signal_number);
      };
      if (c.host_handler) {
        EXPECT_EXIT(crash(), testing::ExitedWithCode(kHostExitCode), "");
      } else {
        EXPECT_EXIT(crash(), testing::KilledBySignal(signal_number), "");
      }
    }
  }
}

TEST(CrashHandler, TheLastToGoPutsBackTheActionOfBefore) {
  test::TempFolder folder;
  struct sigaction before {};
  sigaction(SIGBUS, nullptr, &before);
  install_host_handler(SIGBUS);
  install(2, folder);  // Made and gone again, the last made first.
  struct sigaction after {};
  sigaction(SIGBUS, &before, &after);
  EXPECT_EQ(after.sa_handler, &host_handler);
}

// A crash writes the dump into a regular file only: a link or a FIFO that stands in its place
// stays, nothing outside the data folder is written or emptied, and the crash is not held up.
TEST(CrashHandlerDeathTest, WritesNoDumpThroughWhatStandsInItsPlace) {
  // The child must crash into the folders of this very run; no other thread runs here.
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto crash = [](const test::PlantedFolder& planted) {
    const CrashHandler handler(planted.data() / "crash.dmp", "none.so");
    raise(SIGABRT);
  };
  for (const test::Planted kind : test::kEveryPlant) {
    SCOPED_TRACE(name_of(kind));
    const test::PlantedFolder planted;
    planted.plant("crash.dmp", kind);
    EXPECT_EXIT(crash(planted), testing::KilledBySignal(SIGABRT), "");
    EXPECT_TRUE(planted.still_planted("crash.dmp", kind));
    EXPECT_TRUE(planted.outside_unchanged());
  }
  // The data folder's own path may be a link; an old dump is replaced.
  const test::PlantedFolder planted;
  const test::TempFolder host;
  std::filesystem::create_directory_symlink(planted.data(), host / "data_link");
  std::ofstream(planted.data() / "crash.dmp") << std::string(1'000'000, 'x');
  EXPECT_EXIT(
      {
        const CrashHandler handler(host / "data_link" / "crash.dmp", "none.so");
        raise(SIGABRT);
      },
      testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(test::read_file(planted.data() / "crash.dmp").rfind("signal 6\n", 0), 0u);
  EXPECT_LT(std::filesystem::file_size(planted.data() / "crash.dmp"), 1'000'000u);
}

// An old dump of the user's own is replaced and closed to others; another user's stays as it is.
TEST(CrashHandlerDeathTest, WritesOnlyIntoTheUsersOwnDumpAndClosesItToOthers) {
  GTEST_FLAG_SET(death_test_style, "fast");
  constexpr uid_t kOtherUser = 65534;
  for (const bool others : {false, true}) {
    SCOPED_TRACE(others ? "another user's" : "own");
    if (others && geteuid() != 0) continue;  // Only root can hand a file to another user.
    const test::PlantedFolder planted;
    const auto dump = planted.data() / "crash.dmp";
    std::ofstream(dump) << "old";
    std::filesystem::permissions(dump, static_cast<std::filesystem::perms>(0666));
    if (others) {
      ASSERT_EQ(chown(dump.c_str(), kOtherUser, kOtherUser), 0);
    }
    EXPECT_EXIT(
        {
          const CrashHandler handler(dump, "none.so");
          raise(SIGABRT);
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(test::read_file(dump).rfind(others ? "old" : "signal 6\n", 0), 0u);
    EXPECT_EQ(std::filesystem::status(dump).permissions(),
              static_cast<std::filesystem::perms>(others ? 0666 : 0600));
  }
}

}  // namespace
}  // namespace plax
