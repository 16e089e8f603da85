#pragma once

#include <gmock/gmock.h>

#include <cstdlib>
#include <future>

#include "base/json.h"
#include "base/machine/machine_id.h"
#include "base/sdk_log.h"
#include "sdk/cloud/http_manager.h"
#include "sdk/config/plax_config.h"
#include "service/service.h"
#include "support/child_process.h"

namespace plax::test {

inline constexpr char kAppKey[] = "APP&KEY-secret";

// Bodies that a server might send in place of the expected object.
inline const std::vector<std::string> kOddAnswers = {"", "<html>", "null", "7", "[{}]", "\"text\""};

inline Json::Value parsed(std::string_view text) {
  return json::parse(text).value();
}

// What the library's start-up provides, pointed at a service of its own.
class CloudFixture : public testing::Test {
 protected:
  CloudFixture() {
    setenv("no_proxy", "127.0.0.1", 1);
    SetMachineIdSettings({.machine_folder = folder_.path(), .user_folder = {}});
    ubrik::DefaultLogFile().Configure(folder_.path(), "plax_vchat.log", SdkLogLevel::kDetail);
    config().LoadServerSettings(json::compact(service_.settings()));
    config().UpdateClient([this](ClientSettings& client) {
      client.app_key = kAppKey;
      client.data_folder = folder_ / "";
      client.log_level = 6;
    });
    HttpManager::GetInstance();
    link_thread_.StartWithLoop();
    misc_thread_.StartWithLoop();
  }

  ~CloudFixture() override {
    misc_thread_.Stop();
    link_thread_.Stop();
    HttpManager::GetInstance()->Shutdown();
    release_.set_value();
    for (const char* secret : {"KEY-secret", "UPLOAD-"})
      EXPECT_THAT(log(), Not(testing::HasSubstr(secret)));
  }

  static PLAXConfig& config() { return *PLAXConfig::GetInstance(); }
  std::string log() const { return read_file(folder_ / "plax_vchat.log"); }

  [[nodiscard]] bool logged(const std::string& text, size_t times = 1) const {
    return wait_until([&] {
      const std::string all = log();
      size_t count = 0;
      for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++count;
      return count >= times;
    });
  }

  void answer(const std::string& path, int status, const std::string& body) {
    service_.http().serve(path, [=](const service::HttpRequest&) {
      return service::HttpResponse{.status = status, .body = body};
    });
  }

  // Requests to `path` get no answer while the test runs.
  void stall(const std::string& path) {
    service_.http().serve(path, [released = released_](const service::HttpRequest&) {
      released.wait();
      return service::HttpResponse{};
    });
  }

  [[nodiscard]] bool requested(const std::string& path, size_t times = 1) {
    return wait_until([&] { return service_.http().requests(path).size() >= times; });
  }

  // Returns once the link thread has run what was posted to it so far.
  void drain_link_thread() {
    link_thread_.Stop();
    link_thread_.StartWithLoop();
  }

  std::string unzip(const std::string& archive, const char* option) {
    const TempFolder folder;
    const RunResult result = run({"unzip", option, folder.write("a.zip", archive)});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }

  bool has_archive() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      if (entry.path().extension() == ".zip") return true;
    }
    return false;
  }

  TempFolder folder_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  service::Service service_;
  ubrik::AtExitManager at_exit_;
  WorkThread link_thread_{thread_id::kLink, "link"};
  WorkThread misc_thread_{thread_id::kMisc, "misc"};
};

}  // namespace plax::test
