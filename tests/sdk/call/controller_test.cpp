// A call controller against the stand-in's relay, with the real engine: one member, since a
// process runs one engine at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/engine_log.h"
#include "base/sdk_log.h"
#include "sdk/call/call_fixture.h"
#include "sdk/call/voip_control_util.h"
#include "service/service.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

// Runs VoipControlUtil through login, publishing, settings, re-login and teardown against a relay
// that the tests can make refuse, fall silent or kick. Its callbacks become lines of text in
// Recorded, and the test thread polls that list, since the events come in on other threads. A
// typical test calls Start, waits for "connect 200", hands requests to the call's thread through
// OnCallThread, and ends with Stop. The recorded lines add up over a whole test, so a later wait
// for the same line has to ask for a higher count.
constexpr uint64_t kUid = 501;
constexpr uint64_t kChannel = 9001;

// What the controller tells the call manager, as text: "connect 200", "pubsub 0 0 [0,2]", ...
class Recorded {
 public:
  // The callbacks capture this, so the record has to outlive the controller that holds them; the
  // fixture declares it earlier for that reason.
  CallEvents events() {
    CallEvents events;
    events.on_connect = [this](const ConnectResult& result) {
      note("connect " + std::to_string(result.code));
    };
    events.on_logout = [this](const LogoutInfo&) { note("logout"); };
    events.on_pub_sub_notify = [this](PLAXChatPubSubNotifyType type, uint64_t uid, int code,
                                      const std::string& data) {
      // Fields are joined by single blanks and the data comes last, so a notice with empty data
      // ends in a blank, as in "pubsub 6 0 0 ".
      note("pubsub " + std::to_string(type) + " " + std::to_string(uid) + " " +
           std::to_string(code) + " " + data);
    };
    return events;
  }
  // Answers to a request go into the same list under a prefix of their own, so that counting them
  // does not mix them up with the notices. The uid and the data are dropped.
  PubSubResultCallback answer() {
    return [this](PLAXChatPubSubNotifyType type, uint64_t, int code, const std::string&) {
      note("answer " + std::to_string(type) + " " + std::to_string(code));
    };
  }

  // Compares whole lines, so an expected text must match to the last character, trailing blank
  // included.
  size_t count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return std::count(events_.begin(), events_.end(), event);
  }
  // Counts from the start of the test, not from the call: a line seen once before needs times = 2
  // to wait for a new one.
  bool await(const std::string& event, size_t times = 1,
             std::chrono::milliseconds limit = kPatience) const {
    return wait_until([&] { return count(event) >= times; }, limit);
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& event : events_) text += event + "; ";
    return text;
  }

 private:
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Mutable so that the const readers can lock it against note(), which runs on the threads that
  // deliver events.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class ControllerTest : public ::testing::Test {
 protected:
  VideoChatInfo Info(bool meeting) {
    VideoChatInfo info;
    info.uid = kUid;
    info.cid = kChannel;
    info.chat_mode = PLAX_CHAT_VIDEO;
    info.meeting_mode = meeting;
    info.turn_list = {{service_.relay().address().to_string()}};
    return info;
  }

  // Makes and starts a controller on the call's thread, as the call manager does.
  void Start(bool meeting, bool automatic = true) {
    // The constructor and the automatic switches run on the caller's thread; CreateEngine goes to
    // the call's thread afterwards, so the switches are already set when the login starts. An
    // earlier controller must be gone by now: the assignment builds the new one before it destroys
    // the old, which would put two engines in one process.
    controller_ = std::make_unique<VoipControlUtil>(
        Info(meeting), Socks5ProxyInfo{}, folder_.path().string() + "/", recorded_.events());
    controller_->SetAutoPubSubVideo(automatic, automatic);
    controller_->SetAutoSubAudio(automatic);
    CallThreads::RunOn(thread_id::kVoipClient, [this] { controller_->CreateEngine(); });
  }
  // Destroys the controller on the call's thread, where CreateEngine ran.
  void Stop() {
    CallThreads::RunOn(thread_id::kVoipClient, [this] { controller_.reset(); });
  }
  void OnCallThread(std::function<void()> task) {
    CallThreads::RunOn(thread_id::kVoipClient, std::move(task));
  }

  TempFolder folder_;
  service::Service service_;
  Recorded recorded_;
  // Destroyed in reverse: the controller, the threads that run its events, then the rest.
  CallThreads threads_;
  std::unique_ptr<VoipControlUtil> controller_;
};

TEST_F(ControllerTest, LogsInPublishesAndSubscribesByItself) {
  Start(true);
  ASSERT_TRUE(recorded_.await("connect 200")) << recorded_.all();
  EXPECT_TRUE(controller_->started());
  // Both layers of the default mode, and the audio.
  ASSERT_TRUE(recorded_.await("pubsub 0 0 0 [0,2]")) << recorded_.all();
  // The data of this notice is empty, hence the blank at the end.
  ASSERT_TRUE(recorded_.await("pubsub 6 0 0 ")) << recorded_.all();
  // Requests are refused while publishing runs by itself, and answered once.
  OnCallThread([this] { controller_->PublishVideo(recorded_.answer()); });
  ASSERT_TRUE(recorded_.await("answer 0 -500"));
  Stop();
  // Waited for even after Stop, since events are delivered on another thread. Counting after it
  // gives a second answer or connect the time to show up.
  EXPECT_TRUE(recorded_.await("logout"));
  EXPECT_EQ(recorded_.count("answer 0 -500"), 1u);
  EXPECT_EQ(recorded_.count("connect 200"), 1u);
}

TEST_F(ControllerTest, SettingsKeepTheirLimits) {
  Start(true);
  ASSERT_TRUE(recorded_.await("connect 200")) << recorded_.all();
  OnCallThread([this] {
    // The refused values lie just outside the range at both ends. Zero is accepted although it is
    // below the refused 99'999, so a plain lower bound would break this test.
    EXPECT_FALSE(controller_->SetVideoBitrate(99'999));
    EXPECT_FALSE(controller_->SetVideoBitrate(5'000'001));
    EXPECT_TRUE(controller_->SetVideoBitrate(0));
    EXPECT_TRUE(controller_->SetVideoBitrate(800'000));
    EXPECT_FALSE(controller_->SetVideoQuality(9));
    // Two layers: the smallest picture cannot carry the low one.
    EXPECT_FALSE(controller_->SetVideoQuality(PLAX_QUALITY_176X144));
    EXPECT_TRUE(controller_->SetVideoQuality(PLAX_QUALITY_1280X720));
    EXPECT_FALSE(controller_->UpdateRtmpUrl("rtmp://example.invalid/a"));  // not the host
  });
  Stop();
}

// The server's configuration may cap the video quality; one that does not say so leaves the cap
// alone without complaint.
TEST_F(ControllerTest, ServerConfigurationCapsTheQualityOnlyWhenItSaysSo) {
  ubrik::DefaultLogFile().Configure(folder_.path(), "plax_vchat.log", SdkLogLevel::kDetail);
  // Reads the whole file again on each call and counts occurrences of the text, not lines.
  const auto lines_of = [&](const std::string& text) {
    const std::string log = read_file(folder_ / "plax_vchat.log");
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  };
  struct Case {
    const char* config;
    // How many new log lines with the limit, and with the failure, the case must add.
    size_t capped, complaints;
  } const cases[] = {
      {"", 0, 0},
      {R"({"net":{"p2p":false}})", 0, 0},
      {R"({"quality_level_limit":"3"})", 0, 0},  // not a number
      {R"({"quality_level_limit":0})", 0, 1},
      {R"({"quality_level_limit":3})", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // The log keeps growing from case to case, so each case is judged by the difference: with 1
    // line before and 2 after, it added 1.
    const size_t capped = lines_of("video quality limit 3");
    const size_t complaints = lines_of("video quality limit fail");
    VideoChatInfo info = Info(true);
    info.config = c.config;
    OnCallThread([&] {
      // An unnamed controller, built and destroyed within this statement. CreateEngine is not
      // called, so the configuration must be handled by construction alone.
      VoipControlUtil(info, Socks5ProxyInfo{}, folder_.path().string() + "/", recorded_.events());
    });
    EXPECT_EQ(lines_of("video quality limit 3") - capped, c.capped);
    EXPECT_EQ(lines_of("video quality limit fail") - complaints, c.complaints);
  }
}

TEST_F(ControllerTest, EngineLinesReachTheSessionLogAsWritten) {
  const std::string folder = folder_.path().string() + "/";
  // The session log is opened before the controller starts, so that it is there when engine lines
  // arrive.
  ASSERT_TRUE(
      LogPlaxMng::GetInstance()->GetLog(kLogSlotEngine, folder, "plax_chat_session_ex", false));
  Start(true);
  ASSERT_TRUE(recorded_.await("connect 200")) << recorded_.all();
  // The argument itself contains "%s". Were the finished text used as a format once more, it would
  // be expanded and the search below would fail.
  ELOG_SINK(kInfo, "[QAL]%s %d", "100%s sure", 7);
  ELOG_SINK(kInfo, "[QAL]%s", std::string(3000, 'x').c_str());
  Stop();
  const std::string log = read_file(folder_ / "plax_chat_session_ex.log");
  EXPECT_NE(log.find("[QAL]100%s sure 7"), std::string::npos);
  const size_t long_line = log.find("[QAL]xxx");
  ASSERT_NE(long_line, std::string::npos);
  // The line is measured from its "[QAL]" to the carriage return that ends it. Of the 5 + 3000
  // characters written 2047 remain, that is the tag and 2042 x's.
  const size_t end = log.find('\r', long_line);
  EXPECT_EQ(end - long_line, 2047u);  // cut, as the engine's lines are
}

TEST_F(ControllerTest, PublishesOnRequestAndFollowsViewerAndChannelMode) {
  // Automatic publishing is off here, since requests are refused while it is on.
  Start(true, false);
  ASSERT_TRUE(recorded_.await("connect 200")) << recorded_.all();
  OnCallThread([this] { controller_->PublishVideo(recorded_.answer()); });
  // The answer says that the request was accepted; the notice awaited next reports the published
  // layers.
  ASSERT_TRUE(recorded_.await("answer 0 0"));
  ASSERT_TRUE(recorded_.await("pubsub 0 0 0 [0,2]")) << recorded_.all();
  // A bigger picture is offered anew; a frame rate alone is not.
  OnCallThread([this] { controller_->SetVideoFrameRate(PLAX_FPS_30); });
  OnCallThread([this] { EXPECT_TRUE(controller_->SetVideoQuality(PLAX_QUALITY_640X480)); });
  ASSERT_TRUE(recorded_.await("pubsub 0 0 0 [0,2]", 2)) << recorded_.all();
  // A viewer withdraws its video; so does an audio channel.
  OnCallThread([this] { controller_->SetAudience(true); });
  ASSERT_TRUE(recorded_.await("pubsub 1 0 0 ")) << recorded_.all();
  OnCallThread([this] { controller_->PublishVideo(recorded_.answer()); });
  ASSERT_TRUE(recorded_.await("answer 0 -200"));
  // All in one task, so that the request is judged in an audio channel by a member who is no
  // longer a viewer. The code then differs from the viewer's: -300 instead of -200.
  OnCallThread([this] {
    controller_->SetAudience(false);
    controller_->SetVoipMode(CallMode::kAudio);
    controller_->PublishVideo(recorded_.answer());
  });
  ASSERT_TRUE(recorded_.await("answer 0 -300"));
  OnCallThread([this] {
    controller_->SetVoipMode(CallMode::kVideo);
    controller_->PublishVideo(recorded_.answer());
  });
  ASSERT_TRUE(recorded_.await("pubsub 0 0 0 [0,2]", 3)) << recorded_.all();
  // Exactly three: the first request, the bigger picture and the return to video. Had the frame
  // rate alone caused an offer, it would show here as a fourth.
  EXPECT_EQ(recorded_.count("pubsub 0 0 0 [0,2]"), 3u) << recorded_.all();
  Stop();
}

TEST_F(ControllerTest, RefusedLoginsAndDisconnectionsGiveTheirCodes) {
  service_.relay().refuse_logins(403);
  Start(false);
  ASSERT_TRUE(recorded_.await("connect 403")) << recorded_.all();
  EXPECT_FALSE(controller_->started());
  Stop();

  // The same call with the code of success lets logins through again.
  service_.relay().refuse_logins(LoginResInfo::kOk);
  Start(false);
  ASSERT_TRUE(recorded_.await("connect 200")) << recorded_.all();
  service_.relay().kick(kUid);
  ASSERT_TRUE(recorded_.await("connect " + std::to_string(PLAX_CHAT_KICKED))) << recorded_.all();
  Stop();

  Start(false);
  // The second success in this test, after the one before the kick.
  ASSERT_TRUE(recorded_.await("connect 200", 2)) << recorded_.all();
  service_.relay().close_channel(kChannel);
  ASSERT_TRUE(recorded_.await("connect " + std::to_string(PLAX_CHAT_CHANNEL_CLOSED)))
      << recorded_.all();
  Stop();
}

TEST_F(ControllerTest, ASilentRelayTimesTheLoginOut) {
  service_.relay().set_silent(true);
  Start(false);
  // The relay sends nothing, so this code comes from the controller's own time limit, which has to
  // be shorter than the patience of await.
  ASSERT_TRUE(recorded_.await("connect 101")) << recorded_.all();
  EXPECT_FALSE(controller_->started());
  Stop();
}

TEST_F(ControllerTest, ReloginAndAddressChangeResumeTheMedia) {
  Start(true);
  // Both media must be running before the re-login, or the second notices would not prove that
  // anything was resumed.
  ASSERT_TRUE(recorded_.await("pubsub 0 0 0 [0,2]")) << recorded_.all();
  ASSERT_TRUE(recorded_.await("pubsub 6 0 0 ")) << recorded_.all();
  service_.relay().request_relogin(kUid);
  ASSERT_TRUE(recorded_.await("pubsub 0 0 0 [0,2]", 2)) << recorded_.all();
  ASSERT_TRUE(recorded_.await("pubsub 6 0 0 ", 2)) << recorded_.all();
  service_.relay().change_public_address(kUid, {"10.9.8.7", 4321});
  ASSERT_TRUE(recorded_.await("pubsub 0 0 0 [0,2]", 3)) << recorded_.all();
  ASSERT_TRUE(recorded_.await("pubsub 6 0 0 ", 3)) << recorded_.all();
  // A re-login reports nothing of itself.
  EXPECT_EQ(recorded_.count("connect 200"), 1u) << recorded_.all();
  Stop();
}

TEST_F(ControllerTest, ClearIsBoundedWhenTheRelayIsGone) {
  Start(true);
  ASSERT_TRUE(recorded_.await("connect 200")) << recorded_.all();
  // Silenced after the login, so that the teardown has a session to leave but gets no reply from
  // the relay.
  service_.relay().set_silent(true);
  const auto begin = std::chrono::steady_clock::now();
  Stop();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace plax::test
