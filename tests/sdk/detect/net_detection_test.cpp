// Detection requests from the application's call to its JSON answer, against the stand-in's
// address service and echo server.
#include "sdk/detect/net_detection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/thread/framework_thread.h"
#include "base/thread/post_task.h"
#include "sdk/cloud/cloud_fixture.h"

namespace plax {
namespace {

using testing::HasSubstr;

// What the application's callback and the library's result function were told.
struct Answers {
  static void on_answer(int code, const char* json, const void* user_data) {
    auto* self = static_cast<Answers*>(const_cast<void*>(user_data));
    const std::lock_guard lock(self->mutex);
    self->callbacks.push_back(
        {code, json ? std::optional<std::string>(json) : std::nullopt, std::this_thread::get_id()});
  }
  NetDetectResultFunction result_function() {
    return [this](const NetDetectResult& result, const std::string& json) {
      const std::lock_guard lock(mutex);
      results.push_back({result, json});
    };
  }
  [[nodiscard]] bool wait_for(size_t count) {
    return test::wait_until([&] {
      const std::lock_guard lock(mutex);
      return callbacks.size() >= count && results.size() >= count;
    });
  }

  struct Callback {
    int code;
    std::optional<std::string> json;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Callback> callbacks;
  std::vector<std::pair<NetDetectResult, std::string>> results;
};

class NetDetectionTest : public test::CloudFixture {
 protected:
  NetDetectionTest() { event_thread_.StartWithLoop(); }
  ~NetDetectionTest() override {
    event_thread_.Stop();
    detection_.Release();
  }

  uint64_t detect(int type, const std::string& address, const std::string& json = "{\"time\":800}",
                  const std::string& proxy = "") {
    return detection_.NetDetect(type, address, proxy, json, answers_.result_function(),
                                &Answers::on_answer, &answers_);
  }
  std::thread::id event_thread_id() {
    std::promise<std::thread::id> id;
    ubrik::PostTask(thread_id::kVideoChat, [&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  }

  WorkThread event_thread_{thread_id::kVideoChat, "video_chat"};
  NetDetection detection_;
  Answers answers_;
};

TEST_F(NetDetectionTest, ServiceNamesTheServerToMeasure) {
  const uint64_t task_id = detect(PLAX_DETECT_RELAY, "");
  ASSERT_NE(task_id, 0u);
  ASSERT_TRUE(answers_.wait_for(1));

  // The key is sent so that it cannot add to the query.
  const auto queries = service_.http().requests(service::DetectService::kPath);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].method, "POST");
  EXPECT_THAT(queries[0].target, HasSubstr("?appkey=APP%26KEY-secret"));
  EXPECT_EQ(queries[0].params.at("appkey"), test::kAppKey);

  const Answers::Callback& answer = answers_.callbacks.at(0);
  EXPECT_EQ(answer.code, PLAX_DETECT_DONE);
  EXPECT_EQ(answer.thread, event_thread_id());
  const Json::Value json = test::parsed(answer.json.value());
  EXPECT_TRUE(answer.json->ends_with("}\n"));
  EXPECT_EQ(json["task_id"].asUInt64(), task_id);
  EXPECT_EQ(json["ip"].asString(), service_.detect().echo_address().to_string());
  EXPECT_EQ(json["proxyip"].asString(), "");
  EXPECT_EQ(json["tasktype"].asInt(), PLAX_DETECT_RELAY);
  EXPECT_EQ(json["loss"].asInt(), 0);
  EXPECT_LT(json["rttmax"].asInt(), 1000);
  EXPECT_EQ(json["detailinfo"].asString(), "udp test callback");
  EXPECT_EQ(json["ostype"].asString(), "PC");
  EXPECT_EQ(json["mccmnc"].asInt(), 46001);
  EXPECT_EQ(answers_.results.at(0).second, *answer.json);
}

TEST_F(NetDetectionTest, FailuresReachBothListeners) {
  struct Case {
    std::string service_answer;  // Empty: the request names its address.
    std::string address;
    std::string json;
    int code;
  };
  const Case cases[] = {
      {R"({"code":403})", "", "{}", PLAX_DETECT_REFUSED},
      {"<html>", "", "{}", PLAX_DETECT_REFUSED},
      // An answer without addresses leaves the task none to measure.
      {R"({"code":200,"proxyaddrs":[]})", "", "{}", PLAX_DETECT_BAD_ADDRESS},
      {"", "127.0.0.1", "{}", PLAX_DETECT_BAD_ADDRESS},
      {"", "127.0.0.1:9", R"({"app_key":""})", PLAX_DETECT_REFUSED},
  };
  size_t answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service_answer + " " + c.address + " " + c.json);
    if (!c.service_answer.empty()) answer(service::DetectService::kPath, 200, c.service_answer);
    const uint64_t task_id = detect(PLAX_DETECT_RELAY, c.address, c.json);
    EXPECT_EQ(task_id == 0, c.code == PLAX_DETECT_REFUSED && !c.address.empty());
    ASSERT_TRUE(answers_.wait_for(++answered));
    const std::lock_guard lock(answers_.mutex);
    EXPECT_EQ(answers_.callbacks.back().code, c.code);
    EXPECT_EQ(answers_.results.back().first.code, c.code);
    EXPECT_EQ(answers_.results.back().second, "");
    if (c.code == PLAX_DETECT_REFUSED) {
      EXPECT_FALSE(answers_.callbacks.back().json);
    } else {
      EXPECT_EQ(answers_.callbacks.back().json, "");
    }
  }
  EXPECT_TRUE(logged("request netdetect info err!ret true|200, {\"code\":403}"));
}

// A service that takes the address query and never answers must not hold the detections, their
// connections or the manager with its threads for the rest of the process.
TEST_F(NetDetectionTest, AnAddressServiceThatNeverAnswersHoldsNothing) {
  using namespace std::chrono_literals;
  stall(service::DetectService::kPath);
  NetDetection detection({.idle = 50ms, .address_query = 500ms});
  constexpr size_t kRequests = 3;
  for (size_t i = 0; i < kRequests; ++i) {
    EXPECT_NE(detection.NetDetect(PLAX_DETECT_RELAY, "", "", "{}", answers_.result_function(),
                                  &Answers::on_answer, &answers_),
              0u);
  }
  ASSERT_TRUE(requested(service::DetectService::kPath, kRequests));

  ASSERT_TRUE(answers_.wait_for(kRequests));
  for (const Answers::Callback& answer : answers_.callbacks) {
    EXPECT_EQ(answer.code, PLAX_DETECT_REFUSED);
  }
  EXPECT_TRUE(logged("request netdetect info err!ret false|28", kRequests));
  EXPECT_TRUE(logged("del net detect"));
}

}  // namespace
}  // namespace plax
