// Starting another program on a private sink and reading what it plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/hook/hooked_program.h"
#include "platform/hook/processes.h"
#include "platform/pulse/endpoint.h"
#include "support/build_paths.h"
#include "support/devices/pulse_server.h"
#include "support/wait.h"

namespace plax::hook {
namespace {

namespace fs = std::filesystem;

TEST(HookProcessesTest, TakesOnlyRegularExecutableElfFiles) {
  test::TempFolder folder;
  const fs::path copy = folder / "player";
  fs::copy_file(test::built_program("hook_tone_player"), copy);
  EXPECT_TRUE(is_native_executable(copy));
  fs::permissions(copy, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_FALSE(is_native_executable(copy));
  const fs::path script = folder.write("script", "#!/bin/sh\nexit 0\n");
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_FALSE(is_native_executable(script));
  EXPECT_FALSE(is_native_executable(folder.path()));
  EXPECT_FALSE(is_native_executable(folder / "missing"));
}

TEST(HookProcessesTest, EndsTheRunningProgramsOfTheSameFileName) {
  test::TempFolder folder;
  const fs::path sleeper = folder / ("plax_sleeper_" + std::to_string(getpid()));
  fs::copy_file("/bin/sleep", sleeper);
  test::ChildProcess running({sleeper.string(), "30"});
  test::ChildProcess other({"/bin/sleep", "30"});
  // Until the child has run exec, its program is still the test's own.
  ASSERT_TRUE(test::wait_until([&] {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(running.pid()) + "/exe", error);
    return !error && exe.filename() == sleeper.filename();
  }));
  TerminateProcessesByExeName(folder / "elsewhere" / sleeper.filename());
  EXPECT_TRUE(running.wait().has_value());
  EXPECT_FALSE(other.wait(std::chrono::milliseconds(200)).has_value());
}

TEST(HookedProgramTest, ReadsWhatTheProgramPlaysUntilItEnds) {
  test::PulseServer server;
  test::TempFolder folder;
  const fs::path program = folder / ("plax_hooked_" + std::to_string(getpid()));
  fs::copy_file(test::built_program("hook_tone_player"), program);
  auto hooked = start_hooked(program.string(), 42);
  ASSERT_TRUE(hooked);
  EXPECT_EQ(hooked->format().channels, 2);

  size_t bytes = 0;
  ASSERT_TRUE(test::wait_until([&] {
    const auto read = hooked->read(200'000);
    if (read) bytes += read->size();
    return bytes >= 48000 * 2 * 4 / 2;  // half a second of stereo floats
  }));
  // The program's sound does not reach the speakers' list as a device of its own.
  const auto sinks = pulse::list_endpoints(pulse::Direction::kPlayback);
  ASSERT_TRUE(sinks);
  EXPECT_EQ(sinks->size(), 3u);

  TerminateProcessesByExeName(program);
  EXPECT_TRUE(test::wait_until([&] { return !hooked->read(200'000).has_value(); }));
  hooked.reset();
  EXPECT_EQ(server.pactl({"list", "short", "sinks"})->find("plax_hook_"), std::string::npos);
}

TEST(HookedProgramTest, StartsNothingWithoutASoundServer) {
  setenv("PULSE_SERVER", "unix:/nonexistent/plax/native", 1);
  EXPECT_FALSE(start_hooked(test::built_program("hook_tone_player").string(), 1));
}

}  // namespace
}  // namespace plax::hook
