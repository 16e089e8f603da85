// After an encrypted call through a proxy, with uploads and the most detailed logs, none of the
// secrets that the application gave is in anything that the library wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/socks_proxy.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

TEST(Secrets, NoneIsInAnyLog) {
  test::TempFolder folder;
  test::ChildProcess service({test::built_program("plax-service").string(), "--settings-out",
                              (folder / "server.json").string()});
  // The host reads the settings once, as it starts, so the file must be there first.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(folder / "server.json"); }));
  test::SocksProxy proxy(test::SocksProxy::Login::kPassword);
  const auto upload = folder.write("upload.txt", "what the application uploads");
  const std::filesystem::path data = folder / "data";
  std::filesystem::create_directory(data);

  const test::RunResult host =
      test::run({test::built_program("secrets-host").string(), (folder / "server.json").string(),
                 data.string(), std::to_string(proxy.port()), upload.string()});
  // The host exits with 0 only after login, upload and a cycle of statistics, so the search below
  // covers the logs of all three.
  ASSERT_EQ(host.exit_code, 0) << host.output;

  // The first four repeat the literals in secrets_host.cpp; one changed only there would no longer
  // be searched for, and the test would still pass.
  const std::vector<std::string> secrets = {"app-key-4d1f9e", "media-key-77c3a0", "open-sesame",
                                            "qst-tok-5e2b", "token-"};
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = test::read_file(entry.path());
    for (const std::string& secret : secrets) {
      const size_t at = text.find(secret);
      // A failure shows up to 200 characters from 80 before the secret: found at 500, the excerpt
      // starts at 420; found at 30, at 0.
      EXPECT_EQ(at, std::string::npos)
          << secret << " in " << entry.path().filename() << ": "
          << text.substr(at == std::string::npos ? 0 : (at > 80 ? at - 80 : 0), 200);
    }
  }
  // With no files to search the loop would pass without checking anything, so at least four must
  // have been read.
  EXPECT_GT(files, 3u);
}

}  // namespace
}  // namespace plax
