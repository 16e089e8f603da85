#include "sdk/channel/vchat_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/at_exit.h"
#include "base/json.h"
#include "fake_call.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/http_manager.h"
#include "sdk/config/plax_config.h"
#include "service/http_server.h"
#include "support/drain.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using service::HttpResponse;

constexpr char kChannelPath[] = "/plax/getChannelInfos.action";

struct EventLog {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<int> threads;

  std::vector<std::string> all() {
    const std::lock_guard lock(mutex);
    return events;
  }
  std::vector<int> all_threads() {
    const std::lock_guard lock(mutex);
    return threads;
  }
  bool has(const std::string& event) {
    const std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), event) != events.end();
  }
};

void on_event(const char* json, const void* user_data) {
  auto& log = *static_cast<EventLog*>(const_cast<void*>(user_data));
  const std::lock_guard lock(log.mutex);
  log.events.emplace_back(json);
  log.threads.push_back(ubrik::ThreadMap::CurrentIdentifier());
}

struct Answer {
  bool transferred = true;
  int status = 200;
  std::string body;
};

Answer channel_answer(uint64_t cid) {
  return {.body = R"({"code":200,"cid":)" + std::to_string(cid) +
                  R"(,"token":"tok","ips":{"turnaddrs":[["127.0.0.1:1"]]}})"};
}

class VChatManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    server_.serve(kChannelPath, [this](const service::HttpRequest& request) {
      requests_++;
      if (hold_answers_) held_.wait();
      const std::lock_guard lock(mutex_);
      HttpResponse response{.status = answer_.status, .body = answer_.body};
      last_query_ = request.target;
      return response;
    });
    const auto config = PLAXConfig::GetInstance();
    config->UpdateClient([&](ClientSettings& client) {
      client.data_folder = folder_.path().string() + "/";
      client.app_key = "key";
    });
    Json::Value servers;
    for (const char* key :
         {"upload_log_server", "kibana_server", "statistic_server", "report_global_server",
          "plax_roomserver", "netdetect_server", "compat_server"}) {
      servers[key] = "";
    }
    servers["plax_server"] = server_.url(kChannelPath);
    ASSERT_TRUE(config->LoadServerSettings(json::compact(servers)));
    HttpManager::GetInstance();

    manager_ = std::make_shared<VChatManager>();
    manager_->SetCallFactory(
        [this](VideoChatInfo info, const Socks5ProxyInfo&, const std::string&, CallEvents events) {
          auto call = std::make_shared<test::FakeCall>(std::move(info), std::move(events),
                                                       login_code_, [this](int thread) {
                                                         const std::lock_guard lock(mutex_);
                                                         destroyed_on_.push_back(thread);
                                                       });
          const std::lock_guard lock(mutex_);
          calls_.push_back(call);
          return call;
        });
    manager_->Init("key", "");
  }

  void TearDown() override {
    release_answers();
    manager_->Cleanup();
    manager_.reset();
  }

  void set_answer(Answer answer) {
    const std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  void release_answers() {
    if (hold_answers_.exchange(false)) release_.set_value();
  }

  VideoChatInfo join_info(std::string channel = "room") {
    VideoChatInfo info;
    info.uid = 7;
    info.channel_name = std::move(channel);
    info.callback = on_event;
    info.user_data = &events_;
    return info;
  }

  // Data of a channel that the application got itself, for StartClient.
  VideoChatInfo start_info(int64_t cid) {
    VideoChatInfo info = join_info();
    info.cid = cid;
    info.turn_list = {{"127.0.0.1:1"}};
    return info;
  }

  std::vector<int> destroyed_on() {
    const std::lock_guard lock(mutex_);
    return destroyed_on_;
  }

  std::shared_ptr<test::FakeCall> last_call() {
    const std::lock_guard lock(mutex_);
    return calls_.empty() ? nullptr : calls_.back().lock();
  }

  test::TempFolder folder_;
  ubrik::AtExitManager at_exit_;
  service::HttpServer server_{"127.0.0.1", 0};
  std::mutex mutex_;
  Answer answer_ = channel_answer(1001);
  std::string last_query_;
  std::atomic<int> requests_ = 0;
  std::atomic<bool> hold_answers_ = false;
  std::promise<void> release_;
  std::shared_future<void> held_ = release_.get_future().share();
  int login_code_ = 200;
  std::vector<std::weak_ptr<test::FakeCall>> calls_;
  std::vector<int> destroyed_on_;
  EventLog events_;
  std::shared_ptr<VChatManager> manager_;
};

TEST_F(VChatManagerTest, JoinAsksTheServiceAndStartsTheCall) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return events_.has(R"({"login":{"cid":1001}})"); }));
  auto call = last_call();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->info().cid, 1001);
  EXPECT_EQ(call->info().channel_token, "tok");
  EXPECT_EQ(call->info().turn_list, (std::vector<std::vector<std::string>>{{"127.0.0.1:1"}}));
  EXPECT_TRUE(call->auto_publish_);  // Forced in a two-party call.
  EXPECT_TRUE(manager_->HasCall());
  EXPECT_EQ(events_.all_threads().front(), thread_id::kVideoChat);
  {
    const std::lock_guard lock(mutex_);
    EXPECT_NE(last_query_.find("uid=7&channelName=room&"), std::string::npos) << last_query_;
  }

  EXPECT_FALSE(manager_->JoinChannel("", join_info()));  // A call exists.
  call.reset();
  manager_->LeaveChannel();
  ASSERT_TRUE(test::wait_until([&] { return !manager_->call(); }));
  ASSERT_TRUE(test::wait_until([&] { return destroyed_on().size() == 1; }));
  EXPECT_EQ(destroyed_on()[0], thread_id::kVoipClient);
  EXPECT_TRUE(manager_->JoinChannel("", join_info()));  // Accepted again.
}

TEST_F(VChatManagerTest, ChannelErrorsReachTheCallbackOnce) {
  const std::pair<Answer, std::string> cases[] = {
      {{.body = R"({"code":417})"}, R"({"error":{"status":417,"type":1}})"},
      {{.status = 404}, R"({"error":{"status":404,"type":1}})"},
      {{.body = "not json"}, R"({"error":{"status":0,"type":1}})"},
      {{.body = R"({"code":200,"cid":{"x":1}})"}, R"({"error":{"status":0,"type":1}})"},
      {{.body = R"({"code":200,"ips":{"turnaddrs":[["127.0.0.1:1"]]}})"},
       R"({"error":{"status":11000,"type":3}})"},
      {{.body = R"({"code":200,"cid":5})"}, R"({"error":{"status":11000,"type":3}})"},
  };
  for (const auto& [answer, error] : cases) {
    set_answer(answer);
    const size_t before = events_.all().size();
    ASSERT_TRUE(manager_->JoinChannel("", join_info())) << error;
    ASSERT_TRUE(test::wait_until([&] { return events_.all().size() == before + 1; })) << error;
    EXPECT_EQ(events_.all().back(), error);
    EXPECT_FALSE(manager_->call());
  }
  // The failures left no request behind: a join without a callback is taken at once.
  VideoChatInfo silent = join_info();
  silent.callback = nullptr;
  set_answer({.body = R"({"code":417})"});
  ASSERT_TRUE(manager_->JoinChannel("", silent));
  ASSERT_TRUE(test::wait_until([&] { return manager_->JoinChannel("", join_info()); }));
}

TEST_F(VChatManagerTest, LeavingCancelsAPendingJoin) {
  hold_answers_ = true;
  ASSERT_TRUE(manager_->JoinChannel("", join_info("first")));
  ASSERT_TRUE(test::wait_until([&] { return requests_ == 1; }));
  EXPECT_FALSE(manager_->JoinChannel("", join_info("second")));  // A request is pending.
  manager_->LeaveChannel();
  release_answers();
  set_answer(channel_answer(2002));
  ASSERT_TRUE(manager_->JoinChannel("", join_info("second")));
  ASSERT_TRUE(test::wait_until([&] { return events_.has(R"({"login":{"cid":2002}})"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events_.all(), std::vector<std::string>{R"({"login":{"cid":2002}})"});
}

TEST_F(VChatManagerTest, AFailedLoginLeavesTheCall) {
  login_code_ = 10999;
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(
      test::wait_until([&] { return events_.has(R"({"error":{"status":10999,"type":2}})"); }));
  ASSERT_TRUE(test::wait_until([&] { return destroyed_on().size() == 1; }));
  EXPECT_FALSE(manager_->call());
}

TEST_F(VChatManagerTest, ALateFailureOfAnEarlierCallSparesTheNewOne) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  const auto first = last_call();
  manager_->LeaveChannel();
  set_answer(channel_answer(2002));
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return events_.has(R"({"login":{"cid":2002}})"); }));
  post_event(first->events().on_connect, ConnectResult{.code = 11001});
  ASSERT_TRUE(
      test::wait_until([&] { return events_.has(R"({"error":{"status":11001,"type":3}})"); }));
  // A leave that the error started would have reached the call's thread by now.
  ASSERT_TRUE(test::drain(thread_id::kVideoChat));
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  EXPECT_TRUE(manager_->HasCall());
}

TEST_F(VChatManagerTest, KeptSettingsReachTheNextCall) {
  manager_->requests().SetViewerMode(true);
  manager_->requests().SetAudioMute(true);
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  const auto call = last_call();
  ASSERT_TRUE(test::wait_until([&] { return call->audience() && call->muted(); }));
  EXPECT_TRUE(call->info().viewer_mode);
}

// Until the application says otherwise, every report tells of the audio processing that runs.
TEST_F(VChatManagerTest, StartUpTellsTheEventTrackWhichAudioProcessingRuns) {
  const auto track = EventTrackStatistic::GetInstance();
  for (const TrackedFeature feature :
       {TrackedFeature::kAns, TrackedFeature::kAgc, TrackedFeature::kDtx, TrackedFeature::kAec})
    track->SetItem(feature, 7);
  manager_->Init("key", "");
  const Json::Value document = json::parse_object(track->ToJson()).value();
  EXPECT_EQ(document["ans"]["value"], 1);
  EXPECT_EQ(document["agc"]["value"], 0);
  EXPECT_EQ(document["dtx"]["value"], 1);
  EXPECT_EQ(document["aec"]["value"], 1);
}

TEST_F(VChatManagerTest, CleanupEndsARunningCallOnItsThread) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  manager_->Cleanup();
  ASSERT_EQ(destroyed_on().size(), 1u);
  EXPECT_EQ(destroyed_on()[0], thread_id::kVoipClient);
  manager_->Init("key", "");  // For TearDown.
}

// A reader on another thread that still holds the call when it is left must not end up running
// its teardown: the call is handed back to its own thread.
TEST_F(VChatManagerTest, ACallEndsOnItsThreadWhenAReaderLetsGoLast) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  std::shared_ptr<CallControl> reader = manager_->call();
  manager_->LeaveChannel();
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));  // The leaving has run.
  EXPECT_FALSE(manager_->call());
  EXPECT_TRUE(destroyed_on().empty());

  reader.reset();
  ASSERT_TRUE(test::wait_until([&] { return destroyed_on().size() == 1; }));
  EXPECT_EQ(destroyed_on()[0], thread_id::kVoipClient);
}

TEST_F(VChatManagerTest, TheAppKeyStaysOutOfTheLog) {
  manager_->Init("secret-app-key-9876", "");
  const std::string log = test::read_file(folder_ / "plax_vchat.log");
  EXPECT_NE(log.find("app key secr***"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-app-key-9876"), std::string::npos);
}

// ---- Requests ----

struct Answers {
  std::mutex mutex;
  std::vector<std::tuple<bool, int, std::string, int>> results;  // With the thread.
  size_t count() {
    const std::lock_guard lock(mutex);
    return results.size();
  }
};

void on_result(bool result, int code, const char* json, const void* user_data) {
  auto& answers = *static_cast<Answers*>(const_cast<void*>(user_data));
  const std::lock_guard lock(answers.mutex);
  answers.results.emplace_back(result, code, json ? json : "(null)",
                               ubrik::ThreadMap::CurrentIdentifier());
}

TEST_F(VChatManagerTest, RequestsWithoutACall) {
  Answers answers;
  CallRequests& requests = manager_->requests();
  const auto ask = [&](const std::function<void()>& request) {
    const size_t before = answers.count();
    request();
    ASSERT_TRUE(test::wait_until([&] { return answers.count() == before + 1; }));
  };
  ask([&] { requests.SetVideoQuality(3, on_result, &answers); });
  ask([&] { requests.SetFrameRate(3, on_result, &answers); });
  ask([&] { requests.SubscribeVideo(42, 0, on_result, &answers); });
  ask([&] { requests.SubscribeVideo(0, 0, on_result, &answers); });
  ask([&] { requests.UnsubscribeVideo(42, on_result, &answers); });
  ask([&] { requests.GetBlacklist(on_result, &answers); });
  ASSERT_TRUE(test::wait_until([&] { return answers.count() == 6; }));
  const std::lock_guard lock(answers.mutex);
  using Result = std::tuple<bool, int, std::string, int>;
  EXPECT_EQ(answers.results[0], Result(false, 11403, "(null)", thread_id::kVideoChat));
  EXPECT_EQ(answers.results[1], Result(false, 11403, "(null)", thread_id::kVideoChat));
  EXPECT_EQ(answers.results[2], Result(false, -1, R"({"id":42})", thread_id::kVoipClient));
  EXPECT_EQ(answers.results[3], Result(false, -1, "", thread_id::kVoipClient));
  EXPECT_EQ(answers.results[4], Result(false, -1, "", thread_id::kVoipClient));
  EXPECT_EQ(answers.results[5], Result(false, 11403, "", thread_id::kVoipClient));
}

TEST_F(VChatManagerTest, RequestsOfARunningCall) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  const auto call = last_call();
  Answers answers;
  CallRequests& requests = manager_->requests();
  // Answers come on two threads, so each is awaited before the next request.
  const auto ask = [&](const std::function<void()>& request) {
    const size_t before = answers.count();
    request();
    ASSERT_TRUE(test::wait_until([&] { return answers.count() == before + 1; }));
  };
  ask([&] { requests.GetBlacklist(on_result, &answers); });
  ask([&] { requests.SetMembersInBlacklist(true, true, {1, 2, 1}, on_result, &answers); });
  ask([&] { requests.GetBlacklist(on_result, &answers); });
  ask([&] { requests.SetFrameRate(6, on_result, &answers); });
  ask([&] { requests.SelectVideoAdaptiveStrategy(0, on_result, &answers); });
  ask([&] { requests.SelectVideoAdaptiveStrategy(4, on_result, &answers); });
  ask([&] { requests.SetVideoQuality(9, on_result, &answers); });
  ASSERT_TRUE(test::wait_until([&] { return answers.count() == 7; }));
  const std::lock_guard lock(answers.mutex);
  EXPECT_EQ(std::get<2>(answers.results[0]), "null");
  EXPECT_EQ(answers.results[1],
            std::make_tuple(true, 0, std::string("(null)"), int{thread_id::kVideoChat}));
  EXPECT_EQ(std::get<2>(answers.results[2]), R"({"audio":[1,2,1]})");
  EXPECT_EQ(call->frame_rate_code_, 6);  // Applied, not only answered.
  EXPECT_EQ(call->strategy_, PLAX_ENCODE_SHARP);
  EXPECT_FALSE(std::get<0>(answers.results[5]));
  EXPECT_EQ(std::get<1>(answers.results[6]), 11403);
}

// Keeps a thread, by default the voip client thread, busy until it goes, so that requests wait
// there.
class CallThreadHold {
 public:
  explicit CallThreadHold(int thread = thread_id::kVoipClient) {
    EXPECT_TRUE(ubrik::PostTask(thread, [held = held_] { held.wait(); }));
  }
  ~CallThreadHold() { release(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> held_ = release_.get_future().share();
  bool released_ = false;
};

// While one change of a kept setting waits for the call's thread, newer ones only replace its
// value.
TEST_F(VChatManagerTest, AWaitingSettingTakesTheNewerValues) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  const auto call = last_call();
  CallThreadHold hold;
  for (int i = 0; i < 1000; ++i) {
    manager_->requests().SetRotateRemoteVideo(i % 2 == 0);  // Ends with false.
    manager_->requests().SetVideoFrameScaleType(i % 4);     // Ends with 3.
  }
  hold.release();
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  EXPECT_EQ(call->rotate_changes_, 1);
  EXPECT_FALSE(call->rotate_);
  EXPECT_FALSE(manager_->settings().rotate_remote_video);
  EXPECT_EQ(manager_->settings().frame_scale_type, PLAX_CROP_16_9);

  manager_->requests().SetRotateRemoteVideo(true);  // Nothing waits: it goes at once.
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  EXPECT_EQ(call->rotate_changes_, 2);
  EXPECT_TRUE(call->rotate_);
}

// A host that asks faster than the call carries requests out: what waits for the call's thread
// stays within the budget, the rest is refused at once, and every request is answered once.
TEST_F(VChatManagerTest, AFloodOfRequestsWaitsWithinItsBudget) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  Answers answers;
  CallThreadHold hold;
  constexpr int kEach = 1000;
  for (int i = 0; i < kEach; ++i) {
    manager_->requests().SetFrameRate(i % 7, on_result, &answers);
    manager_->requests().SubscribeVideo(42, i % 3, on_result, &answers);
  }
  constexpr size_t kRefused = 2 * kEach - CallRequests::kMaxWaitingRequests;
  const bool refused_in_time = test::wait_until([&] { return answers.count() == kRefused; });
  hold.release();
  EXPECT_TRUE(refused_in_time) << answers.count() << " answered while the call's thread was busy";
  // Also after a failure: the answers must not outlive `answers`.
  ASSERT_TRUE(test::wait_until([&] { return answers.count() == 2 * kEach; }));
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  ASSERT_TRUE(test::drain(thread_id::kVideoChat));

  const std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.results.size(), size_t{2 * kEach});
  using Result = std::tuple<bool, int, std::string, int>;
  const std::set<Result> refusals = {{false, 11403, "(null)", thread_id::kVideoChat},
                                     {false, -1, R"({"id":42})", thread_id::kVideoChat}};
  const auto& results = answers.results;
  EXPECT_EQ(std::ranges::count_if(results, [&](const Result& r) { return refusals.contains(r); }),
            kRefused);
  EXPECT_EQ(std::ranges::count_if(results, [](const Result& r) { return std::get<0>(r); }),
            CallRequests::kMaxWaitingRequests);  // Carried out.
}

// The switches without an answer: while one change waits for its thread, newer ones only replace
// its value, whichever thread carries it out.
TEST_F(VChatManagerTest, AWaitingSwitchTakesTheNewerValue) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  // The call is seen before its thread has given it the kept mute: count from after that.
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  const auto call = last_call();
  struct Switch {
    const char* name;
    int thread;
    void (*set)(CallRequests& requests, bool on);
    std::function<std::pair<int, bool>()> changes_and_value;
  };
  const Switch switches[] = {
      {"mute", thread_id::kVideoChat,
       [](CallRequests& requests, bool on) { requests.SetAudioMute(on); },
       [&] { return std::pair<int, bool>(call->mute_changes_, call->muted()); }},
      {"trace log", thread_id::kVoipClient,
       [](CallRequests& requests, bool on) { requests.EnableTraceLog(on); },
       [&] { return std::pair<int, bool>(call->trace_log_.changes, call->trace_log_.on); }},
      {"camera", thread_id::kVoipClient,
       [](CallRequests& requests, bool on) { requests.SetCameraStarted(on); },
       [&] {
         return std::pair<int, bool>(call->camera_started_.changes, call->camera_started_.on);
       }},
  };
  for (const Switch& each : switches) {
    SCOPED_TRACE(each.name);
    ASSERT_TRUE(test::drain(each.thread));
    const int before = each.changes_and_value().first;
    CallThreadHold hold(each.thread);
    for (int i = 0; i < 1000; ++i) each.set(manager_->requests(), i % 2 == 1);  // Ends with true.
    hold.release();
    ASSERT_TRUE(test::drain(each.thread));
    EXPECT_EQ(each.changes_and_value(), std::pair(before + 1, true));

    each.set(manager_->requests(), false);  // Nothing waits: it goes at once.
    ASSERT_TRUE(test::drain(each.thread));
    EXPECT_EQ(each.changes_and_value(), std::pair(before + 2, false));
  }
  EXPECT_FALSE(manager_->settings().audio_mute);
}

// Relogins share the budget of the call's requests: those beyond it are answered at once as
// without a call, and every caller is answered once, on the event thread.
TEST_F(VChatManagerTest, AFloodOfReloginsWaitsWithinTheBudget) {
  ASSERT_TRUE(manager_->JoinChannel("", join_info()));
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  const auto call = last_call();
  Answers answers;
  CallThreadHold hold;
  constexpr int kAsked = 1000;
  for (int i = 0; i < kAsked; ++i) manager_->requests().Relogin(on_result, &answers);
  constexpr size_t kRefused = kAsked - CallRequests::kMaxWaitingRequests;
  const bool refused_in_time = test::wait_until([&] { return answers.count() == kRefused; });
  hold.release();
  EXPECT_TRUE(refused_in_time) << answers.count() << " answered while the call's thread was busy";
  ASSERT_TRUE(test::wait_until([&] { return answers.count() == kAsked; }));
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  ASSERT_TRUE(test::drain(thread_id::kVideoChat));

  const std::lock_guard lock(answers.mutex);
  using Result = std::tuple<bool, int, std::string, int>;
  std::map<Result, size_t> kinds;
  for (const Result& result : answers.results) ++kinds[result];
  EXPECT_EQ(
      kinds,
      (std::map<Result, size_t>{
          {{false, 0, "(null)", thread_id::kVideoChat}, kRefused},
          {{true, 200, "(null)", thread_id::kVideoChat}, size_t{CallRequests::kMaxWaitingRequests}},
      }));
  EXPECT_EQ(call->relogins_, CallRequests::kMaxWaitingRequests);
}

// A host that starts faster than the call's thread installs calls: while a start waits there, a
// newer one takes its place, and the call that it made goes at once rather than queue.
TEST_F(VChatManagerTest, AWaitingStartGivesWayToANewerOne) {
  constexpr int kStarts = 1000;
  CallThreadHold hold;
  for (int cid = 1; cid <= kStarts; ++cid) ASSERT_TRUE(manager_->StartClient(start_info(cid)));
  EXPECT_EQ(destroyed_on().size(), size_t{kStarts - 1}) << "calls let go while one waits";
  hold.release();
  ASSERT_TRUE(test::wait_until([&] { return manager_->HasCall(); }));
  EXPECT_EQ(manager_->call()->channel_id(), uint64_t{kStarts});
  EXPECT_TRUE(test::wait_until([&] { return events_.has(R"({"login":{"cid":1000}})"); }));
}

// A start that still waits on the call's thread when the call is left installs its call before
// the stop ends it. That call is already being left: a start asked meanwhile is not refused for it.
TEST_F(VChatManagerTest, ACallInstalledAheadOfAWaitingLeaveDoesNotRefuseTheNextStart) {
  bool restarted = false;
  {
    CallThreadHold hold;
    ASSERT_TRUE(manager_->StartClient(start_info(1)));
    // Runs with call 1 installed and the leave waiting behind it.
    ASSERT_TRUE(ubrik::PostTask(thread_id::kVoipClient,
                                [&] { restarted = manager_->StartClient(start_info(2)); }));
    manager_->LeaveChannel();
  }
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));  // The start that the task asked.
  EXPECT_TRUE(restarted);
  const auto running = manager_->call();
  EXPECT_EQ(running ? running->channel_id() : 0, uint64_t{2});
  EXPECT_TRUE(manager_->HasCall());
}

// Leave, start and leave again while the call's thread is busy: the first stop runs, then the start
// installs its call, which the second leave already covers. A start asked before the second stop
// has run is not refused for that call, and is the one that stays.
TEST_F(VChatManagerTest, ASecondLeaveStillCoversTheCallThatTheStartBetweenInstalls) {
  ASSERT_TRUE(manager_->StartClient(start_info(1)));
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  bool restarted = false;
  {
    CallThreadHold hold;
    manager_->LeaveChannel();
    ASSERT_TRUE(manager_->StartClient(start_info(2)));
    // Runs after the first stop, with call 2 installed and the second leave waiting behind it.
    ASSERT_TRUE(ubrik::PostTask(thread_id::kVoipClient,
                                [&] { restarted = manager_->StartClient(start_info(3)); }));
    manager_->LeaveChannel();
  }
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  ASSERT_TRUE(test::drain(thread_id::kVoipClient));  // The start that the task asked.
  EXPECT_TRUE(restarted);
  const auto running = manager_->call();
  EXPECT_EQ(running ? running->channel_id() : 0, uint64_t{3});
  EXPECT_TRUE(manager_->HasCall());
}

// Leaves and starts that wait together for the call's thread, from no call: each waiting one takes
// in the next of its kind, and the thread still carries them out in the order asked, so that the
// last one asked decides whether a call runs, and which.
TEST_F(VChatManagerTest, WaitingLeavesAndStartsKeepTheirOrder) {
  struct Case {
    const char* steps;  // 'l' a leave, a digit the start of a call with that channel id.
    uint64_t running;   // The channel id of the call that runs after them, or 0.
  };
  const Case cases[] = {
      {"l", 0},    {"1", 1},     {"12", 2},    {"l1", 1},      {"1l", 0},
      {"1ll2", 2}, {"12l3l", 0}, {"1l2l3", 3}, {"ll11l22", 2},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.steps);
    {
      CallThreadHold hold;
      for (const char* step = each.steps; *step; ++step) {
        for (int again = 0; again < 100; ++again) {
          if (*step == 'l') {
            manager_->LeaveChannel();
          } else {
            ASSERT_TRUE(manager_->StartClient(start_info(*step - '0')));
          }
        }
      }
    }
    ASSERT_TRUE(test::drain(thread_id::kVoipClient));
    const auto running = manager_->call();
    EXPECT_EQ(running ? running->channel_id() : 0, each.running);
    manager_->LeaveChannel();
    ASSERT_TRUE(test::drain(thread_id::kVoipClient));
  }
}

}  // namespace
}  // namespace plax
