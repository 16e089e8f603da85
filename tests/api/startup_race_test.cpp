// Start-up and clean-up called from several threads at the same moment, in a host of its own: a
// broken sequence corrupts the heap of the whole process.
#include <gtest/gtest.h>

#include <string>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

TEST(StartupRace, OneStartUpOfEachPartWinsAndAllEndsCleanly) {
  for (const char* mode : {"call", "live", "both"}) {
    test::TempFolder folder;
    const test::RunResult result = test::run({test::built_program("api_startup_race_host").string(),
                                              mode, folder.path().string() + "/", "10"});
    EXPECT_EQ(result.exit_code, 0) << mode << "\n" << result.output.substr(0, 4000);
  }
}

}  // namespace
}  // namespace plax
