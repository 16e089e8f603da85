// Crashes of a host program, with and without the library on the stack.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

// Runs the crash in a child process, so that the test outlives it. The folder is passed with a
// trailing slash and becomes the data folder that the host gives to plax_init.
test::RunResult crash(const char* where, const test::TempFolder& folder) {
  return test::run(
      {test::built_program("api_crash_host").string(), where, folder.path().string() + "/"});
}

TEST(Crash, InsideTheLibraryLeavesADumpThatResolves) {
  test::TempFolder folder;
  const test::RunResult result = crash("library", folder);
  EXPECT_EQ(result.exit_code, 3) << "the host's own handler must still run\n" << result.output;

  const std::string dump = test::read_file(folder / "velmora_plax.dmp");
  ASSERT_FALSE(dump.empty());
  // Signal 11 is SIGSEGV, the signal for which the host installs its handler.
  EXPECT_TRUE(dump.starts_with("signal 11\n")) << dump.substr(0, 200);

  // Every frame of the library names its offset, which addr2line turns into a function.
  const std::regex own_frame(R"(frame 0x[0-9a-f]+ (\S*libplax\.so[^+ ]*)\+0x([0-9a-f]+))");
  std::istringstream lines(dump);
  int resolved = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, own_frame)) continue;
    const test::RunResult names =
        test::run({"addr2line", "-f", "-C", "-e", match[1].str(), "0x" + match[2].str()});
    if (names.exit_code == 0 && !names.output.starts_with("??")) ++resolved;
  }
  // One named frame is enough; the others may lie where no symbol is found.
  EXPECT_GT(resolved, 0) << dump.substr(0, 2000);
}

// The fault is in the host's own code here, so its handler must run as before but no dump may
// appear.
TEST(Crash, ElsewhereLeavesNoDump) {
  test::TempFolder folder;
  const test::RunResult result = crash("host", folder);
  EXPECT_EQ(result.exit_code, 3) << result.output;
  EXPECT_FALSE(std::filesystem::exists(folder / "velmora_plax.dmp"));
}

}  // namespace
}  // namespace plax
