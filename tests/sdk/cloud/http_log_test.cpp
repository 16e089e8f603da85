#include <gmock/gmock.h>

#include "cloud_fixture.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using HttpLog = CloudFixture;

// The HTTP log's path is the data folder's text followed by its name, so a text without a final
// '/' puts it beside that folder.
TEST_F(HttpLog, LiesWhereTheDataFolderTextPutsIt) {
  answer("/logged", 200, "{}");
  const std::pair<std::string, std::string> cases[] = {
      {(folder_ / "").native(), "plax_http.log"},
      {(folder_ / "data").native(), "dataplax_http.log"},
  };
  for (const auto& [data_folder, file] : cases) {
    HttpManager::GetInstance()->OpenLog(data_folder);
    ASSERT_TRUE(HttpManager::DoDownload({.url = service_.http().url("/logged")}));
    EXPECT_TRUE(wait_until([&] {
      return read_file(folder_ / file).find("/logged: 200") != std::string::npos;
    })) << file;
  }
}

}  // namespace
}  // namespace plax::test
