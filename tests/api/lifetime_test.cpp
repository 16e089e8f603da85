// A host that ends while its call runs, with plax_cleanup and without it.
#include <gtest/gtest.h>

#include "service/service.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

TEST(Lifetime, EndingInACallNeitherCrashesNorHangs) {
  service::Service service;
  test::TempFolder folder;
  service.write_settings(folder / "server.json");
  for (const char* way : {"cleanup", "exit"}) {
    const test::RunResult result =
        test::run({test::built_program("api_lifetime_host").string(), way,
                   (folder / "server.json").string(), folder.path().string() + "/"});
    EXPECT_EQ(result.exit_code, 0) << way << "\n" << result.output;
  }
}

}  // namespace
}  // namespace plax
