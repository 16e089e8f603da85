// Live sessions below the API: the manager with its live thread, pushing to the stand-in.
#include <gmock/gmock.h>

#include <array>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/clock.h"
#include "base/engine_log.h"
#include "base/json.h"
#include "engine/live_push/udp_live_pusher.h"
#include "sdk/cloud/http_manager.h"
#include "sdk/config/plax_config.h"
#include "sdk/live/live_stream.h"
#include "sdk/live/stream_manager.h"
#include "service/service.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax_livestream {
namespace {

using namespace std::chrono_literals;
using plax::test::wait_until;

// Gathers what on_state reports. The manager calls back while the test thread polls count, so both
// take the mutex.
struct States {
  std::mutex mutex;
  std::vector<std::pair<int, int>> seen;
  // Matches state and code together and counts repeats: (0, 200) and (0, 507) are separate
  // tallies, and a second push that reaches (0, 200) raises the first one to 2.
  size_t count(int state, int code) {
    std::lock_guard lock(mutex);
    return std::ranges::count(seen, std::pair{state, code});
  }
};

// user_data must point to a live States object; param() passes the fixture's own.
void on_state(int state, const char*, int code, const char*, void* user_data) {
  auto& states = *static_cast<States*>(user_data);
  std::lock_guard lock(states.mutex);
  states.seen.emplace_back(state, code);
}

// Shared by all tests in the process and not reset between them, so a test notes the value first
// and waits for the difference.
std::atomic<int> created = 0;
void on_created(const char*, bool result, const char*, void*) {
  if (result) ++created;
}

class LiveSessions : public testing::Test {
 protected:
  void SetUp() override {
    plax::HttpManager::GetInstance();
    Json::Value settings = service_.settings();
    settings["live_push_domain"] = "live.test";
    ASSERT_TRUE(plax::PLAXConfig::GetInstance()->LoadServerSettings(plax::json::compact(settings)));
    manager_->Init(false, folder_.path().string() + "/");
  }
  // Runs before the fixture's members are destroyed. The manager is a shared instance and its
  // sessions hold &states_, so a session left over could call on_state with a dangling pointer.
  void TearDown() override { manager_->Cleanup(); }

  PLAXLsParam param() {
    return {.url = "rtmp://push.live.test/a",
            .live_type = PLAX_LS_AUDIO_AND_VIDEO,
            .qos_strategy = 0,
            .frame_rate = 25,
            .bitrate = 300'000,
            .width = 160,
            .height = 120,
            .cb = on_state,
            .user_data = &states_};
  }
  // The luma plane is 160 * 120 = 19200 bytes; the resize to 28800 adds the two chroma planes at
  // 128, which is neutral grey, so only the luma tells one picture from another.
  std::shared_ptr<const plax::PicRegion> picture(uint8_t luma = 100) {
    auto region = std::make_shared<plax::PicRegion>();
    region->format = plax::PixelFormat::kI420;
    region->width = 160;
    region->height = 120;
    region->data.assign(160 * 120, luma);
    region->data.resize(160 * 120 * 3 / 2, 128);
    return region;
  }

  plax::test::TempFolder folder_;
  plax::service::Service service_;
  std::shared_ptr<StreamManager> manager_ = StreamManager::GetInstance();
  States states_;
};

// Varies how far each session gets before it is deleted: round % 5 gives 0 to 4 pictures, with
// pauses of round * 13 % 90 ms between them. Round 6 pushes one picture and waits 78 ms, round 9
// pushes four with 27 ms after each.
TEST_F(LiveSessions, DeletingOrCleaningUpInAnyStateIsClean) {
  const int before = created;
  for (int round = 0; round < 10; ++round) {
    const std::string id = "s" + std::to_string(round);
    manager_->CreateSession(id, on_created, nullptr);
    manager_->AddVideoDevice(id, "cam", {}, nullptr, nullptr);
    manager_->StartLiveStream(id, param());
    for (int i = 0; i < round % 5; ++i) {
      manager_->PushVideoFrame("cam", picture());
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 13 % 90));
    }
    // Rounds 2, 5 and 8 keep their sessions, so that the Cleanup below has some to end.
    if (round % 3 != 2) manager_->DeleteSession(id, nullptr, nullptr);
  }
  // Creation is reported through a callback, so the test waits for all ten reports, including
  // those of sessions whose deletion has already been asked for.
  ASSERT_TRUE(wait_until([&] { return created == before + 10; }));
  manager_->Cleanup();  // the sessions that are left, in whatever state
  manager_->Init(false, folder_.path().string() + "/");
  manager_->CreateSession("again", on_created, nullptr);
  manager_->StartLiveStream("again", param());
  ASSERT_TRUE(wait_until([&] { return states_.count(0, 200) > 0; }));
}

// The luma of the last preview at three points: top left, bottom left, bottom right.
struct Preview {
  std::mutex mutex;
  std::array<int, 3> luma{};
  int count = 0;
};
// Global because on_preview is registered with a null user pointer and has no other way to reach
// it.
Preview preview;
void on_preview(uint64_t, const char*, const char* data, uint32_t size, uint32_t width,
                uint32_t height, const char*, const void*) {
  // Guards the reads below: the furthest one is 100 * 160 + 120 = 16120, inside the 19200 luma
  // bytes that this check demands.
  if (size < width * height || width != 160 || height != 120) return;
  // The cast matters where char is signed: a luma of 200 would otherwise come out as -56 and match
  // no expected value.
  const auto at = [&](int x, int y) { return static_cast<uint8_t>(data[y * width + x]); };
  std::lock_guard lock(preview.mutex);
  // With the rectangles used below, (10, 10) lies in the top left quarter and (120, 100) in the
  // bottom right one. (40, 100) lies in neither, so it shows the layer that fills the picture.
  preview.luma = {at(10, 10), at(40, 100), at(120, 100)};
  ++preview.count;
}

TEST_F(LiveSessions, LayersShowInTheirOrderAndTheBackOneFillsThePicture) {
  manager_->SetPreviewCallback(on_preview, nullptr);
  manager_->CreateSession("s", nullptr, nullptr);
  // Added first, so this is the back layer: it fills the picture and its rectangle has no effect
  // until another layer goes behind it.
  manager_->AddVideoDevice("s", "camera a", {80, 60, 80, 60}, nullptr, nullptr);
  manager_->AddVideoDevice("s", "camera b", {0, 0, 80, 60}, nullptr, nullptr);
  manager_->StartLiveStream("s", param());
  ASSERT_TRUE(wait_until([&] { return states_.count(0, 200) == 1; }));
  // Pushes all three cameras again on each poll, since a change of layers shows only in a later
  // preview. Camera c is pushed even before it is added and must not show up then. The three
  // points have to match in one and the same preview.
  const auto shows = [&](std::array<int, 3> expected) {
    return wait_until([&] {
      manager_->PushVideoFrame("camera a", picture(50));
      manager_->PushVideoFrame("camera b", picture(200));
      manager_->PushVideoFrame("camera c", picture(120));
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(preview.mutex);
      return preview.luma == expected;
    });
  };
  EXPECT_TRUE(shows({200, 50, 50}));  // a at the back, b over its top left
  // A layer steps one toward the back; the back layer stays where it is.
  manager_->AdjustVideoLayer("s", "camera a", nullptr, nullptr);
  // Camera b steps behind a, so b now fills the picture and a shrinks to its own rectangle at (80,
  // 60).
  manager_->AdjustVideoLayer("s", "camera b", nullptr, nullptr);
  EXPECT_TRUE(shows({200, 200, 50}));  // b at the back now, a over its bottom right
  manager_->SetVideoBackLayer("s", "camera a", nullptr, nullptr);
  EXPECT_TRUE(shows({200, 50, 50}));
  manager_->RemoveVideoDevice("s", "camera b", nullptr, nullptr);
  EXPECT_TRUE(shows({50, 50, 50}));
  // A device sent to the back before it is added is the back layer once it is.
  manager_->SetVideoBackLayer("s", "camera c", nullptr, nullptr);
  manager_->AddVideoDevice("s", "camera c", {0, 0, 80, 60}, nullptr, nullptr);
  // The 120 at (40, 100) proves that c fills the picture, because its own rectangle ends at row
  // 60. Camera a keeps the bottom right corner.
  EXPECT_TRUE(shows({120, 120, 50}));
  manager_->SetPreviewCallback(nullptr, nullptr);
}

TEST_F(LiveSessions, APushWithoutACallWritesItsEngineLogBesideTheLiveLogs) {
  // The engine logger is shared by the process. Closing it first makes sure that the push has to
  // open its own log in this test's folder rather than write to one that is still open.
  plax::engine_logger().close();
  manager_->CreateSession("s", nullptr, nullptr);
  manager_->StartLiveStream("s", param());
  ASSERT_TRUE(wait_until([&] { return states_.count(0, 200) == 1; }));
  const std::string log = plax::test::read_file(folder_ / "udpLive.log");
  EXPECT_THAT(log, testing::HasSubstr("[Thread]create send_thread"));
  EXPECT_THAT(log, testing::HasSubstr("[VOIP] encodeMode is 0"));
  manager_->StopLiveStream("s");
  plax::engine_logger().close();
}

// A preview callback that replaces itself, as an application may when its window closes.
std::atomic<int> replacing_previews = 0;
std::atomic<int> replaced_previews = 0;
// Above zero only while on_replaced_preview is running, which lets the test see whether a call is
// still in progress.
std::atomic<int> inside_replaced = 0;
void on_replaced_preview(uint64_t, const char*, const char*, uint32_t, uint32_t, uint32_t,
                         const char*, const void*) {
  ++inside_replaced;
  ++replaced_previews;
  --inside_replaced;
}
// Calls back into the manager from within its own callback. This would hang if the manager held a
// plain mutex during the call, or waited there for the running callback to end.
void on_replacing_preview(uint64_t, const char*, const char*, uint32_t, uint32_t, uint32_t,
                          const char*, const void*) {
  ++replacing_previews;
  StreamManager::GetInstance()->SetPreviewCallback(on_replaced_preview, nullptr);
}

TEST_F(LiveSessions, APreviewCallbackMayReplaceItself) {
  manager_->SetPreviewCallback(on_replacing_preview, nullptr);
  manager_->CreateSession("s", nullptr, nullptr);
  manager_->StartLiveStream("s", param());
  ASSERT_TRUE(wait_until([&] { return states_.count(0, 200) == 1; }));
  ASSERT_TRUE(wait_until([&] { return replaced_previews > 0; }));
  // Checked after the replacement has run, so the exact 1 shows that the swap held from the very
  // next preview.
  EXPECT_EQ(replacing_previews, 1);
  // Once the callback is taken away it runs no more.
  manager_->SetPreviewCallback(nullptr, nullptr);
  // SetPreviewCallback must not return while a call is still running, or an application could free
  // what its callback uses too early.
  EXPECT_EQ(inside_replaced, 0);
}

TEST(MediaSteps, LateStepsAreCaughtUpButAStallStartsTheRhythmAgain) {
  const std::chrono::steady_clock::time_point due{std::chrono::seconds(100)};
  struct Case {
    std::chrono::milliseconds late, next_after_due;
  };
  // The step is 20 ms. Up to and including 1000 ms late, the next step stays at due + 20 ms, so
  // missed steps follow one another at once. Beyond that it counts from now: 1001 ms late gives
  // 1001 + 20 = 1021.
  for (const Case c : {Case{0ms, 20ms}, Case{5ms, 20ms}, Case{500ms, 20ms}, Case{1000ms, 20ms},
                       Case{1001ms, 1021ms}, Case{3000ms, 3020ms}}) {
    EXPECT_EQ(NextMediaStep(due, due + c.late) - due, c.next_after_due) << c.late.count();
  }
}

TEST(LiveSendParams, OneResolutionAndTheLinearProfileOnlyForTheScreenStrategy) {
  for (const int strategy : {0, 1, 2, 3}) {
    const plax::LiveSendParams params = LiveSendParamsFor(strategy);
    const plax::VideoQosParam& video = params.video;
    EXPECT_EQ(video.levels, std::vector<int>{0}) << strategy;
    EXPECT_EQ(video.min_dimension, 180);
    EXPECT_EQ(video.minFps, 10);
    EXPECT_EQ(video.minFpsOnMinResolution, 10);
    EXPECT_EQ(video.quality, plax::VideoQuality::kHighest);
    EXPECT_EQ(video.rate_factor_mode, plax::RateFactorMode::kNone);
    EXPECT_EQ(video.linear_qp_profile, strategy == PLAX_ENCODE_SCREEN) << strategy;
    EXPECT_TRUE(video.x264);
    EXPECT_EQ(params.encode_mode, strategy);
    EXPECT_EQ(params.modes.i_audioMode, 3);
    EXPECT_EQ(params.modes.i_minKeepAudioMode, 1);
  }
  // The profile moves the push's video ceiling.
  const auto ceiling_kbps = [](const plax::LiveSendParams& params) {
    // A fresh rate control for each call, so that the two ceilings differ by their parameters
    // alone.
    plax::LiveRateControl rate;
    rate.set_video_send_params(params);
    return rate.get_set_bitrate(640, 480, 25, true).max_kbps;
  };
  plax::LiveSendParams power_profile = LiveSendParamsFor(PLAX_ENCODE_SCREEN);
  // Only this flag differs from the screen parameters, so a difference in the ceiling can come
  // from nothing else.
  power_profile.video.linear_qp_profile = false;
  EXPECT_NE(ceiling_kbps(LiveSendParamsFor(PLAX_ENCODE_SCREEN)), ceiling_kbps(power_profile));
}

// Keeps the callbacks in order of arrival. The tests read seen without the lock, but only after
// size() has reached the number of callbacks they expect.
struct Records {
  std::mutex mutex;
  std::vector<std::tuple<bool, int, std::string>> seen;
  size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

void on_record(const char*, bool result, int code, const char* file, int64_t, const char*,
               const void* user_data) {
  // The callback type passes user_data as const, but the Records objects themselves are not const,
  // so writing through the cast is allowed. file goes into a std::string and so must not be null;
  // a refusal passes "".
  auto& records = *static_cast<Records*>(const_cast<void*>(user_data));
  std::lock_guard lock(records.mutex);
  records.seen.emplace_back(result, code, file);
}

TEST_F(LiveSessions, ASecondRecordingIsRefusedWithoutAFileAndTheFirstGoesOn) {
  manager_->CreateSession("s", nullptr, nullptr);
  const std::string path = (folder_.path() / "first.mp4").string();
  Records started;
  Records stopped;
  manager_->StartRecord("s", path, on_record, &started);
  // Asked without waiting for the first start to be reported: requests are handled in the order
  // they are made, so the first one is already recording when this one is looked at.
  manager_->StartRecord("s", (folder_.path() / "second.mp4").string(), on_record, &started);
  manager_->StartRecord("nobody", path, on_record, &started);
  ASSERT_TRUE(wait_until([&] { return started.size() == 3; }));
  manager_->StopRecord("s", on_record, &stopped);
  ASSERT_TRUE(wait_until([&] { return stopped.size() == 1; }));
  // The wait above comes first so that the recording is known to be closed; this second stop then
  // finds nothing to stop.
  manager_->StopRecord("s", on_record, &stopped);
  ASSERT_TRUE(wait_until([&] { return stopped.size() == 2; }));
  using Seen = std::tuple<bool, int, std::string>;
  EXPECT_THAT(started.seen, testing::ElementsAre(Seen{true, PLAX_RECORD_STARTED, path},
                                                 Seen{false, PLAX_RECORD_ALREADY_RUNNING, ""},
                                                 Seen{false, PLAX_RECORD_NOT_FOUND, ""}));
  // The first recording was the one still open.
  EXPECT_THAT(stopped.seen, testing::ElementsAre(Seen{true, PLAX_RECORD_CLOSED, path},
                                                 Seen{false, PLAX_RECORD_NOT_FOUND, ""}));
}

TEST_F(LiveSessions, AServerLostForGoodStopsThePushAfterTheReLogins) {
  manager_->CreateSession("s", nullptr, nullptr);
  manager_->StartLiveStream("s", param());
  ASSERT_TRUE(wait_until([&] { return states_.count(0, 200) == 1; }));
  // The server goes quiet, and then refuses the re-login: the session ends idle with that code.
  service_.live().set_connect_code(9002);
  // The refusal is set before the silence, so it is already in place whenever the push tries to
  // log in again.
  service_.live().set_silent(true);
  // The push finds the server gone at its next keep-alive, as if the silence had lasted.
  plax::skip_clock_ahead(PLAX_UDP_LIVE::UdpLivePusher::kOfflineSeconds * 1'000'000);
  // Each login asks for its push address over HTTP, so this counts logins: 1 for the start, 2 once
  // the re-login has begun.
  const auto asked = [&] {
    return service_.http().requests(plax::service::PushUrlService::kPushPath).size();
  };
  ASSERT_TRUE(wait_until([&] { return asked() == 2; }));
  // A silent server could not deliver its refusal, so it has to answer again before the session
  // can end with that code.
  service_.live().set_silent(false);
  ASSERT_TRUE(wait_until([&] { return states_.count(0, 507) == 1; }, 60s));
  manager_->StopLiveStream("s");
  manager_->StartLiveStream("s", param());
  // Idle again, so the start is taken: it asks for its address, and is not refused as busy.
  ASSERT_TRUE(wait_until([&] { return asked() == 3; }));
  EXPECT_EQ(states_.count(0, 201), 0U);
}

TEST_F(LiveSessions, ChoosingStrategiesWhilePushingKeepsThePushGoing) {
  manager_->CreateSession("s", nullptr, nullptr);
  manager_->AddVideoDevice("s", "cam", {}, nullptr, nullptr);
  manager_->StartLiveStream("s", param());
  ASSERT_TRUE(wait_until([&] { return states_.count(0, 200) == 1; }));
  // Passed as user_data because the callback is a plain function pointer and its lambda can
  // capture nothing.
  std::atomic<int> chosen = 0;
  for (const int strategy : {3, 1, 2}) {
    manager_->SelectVideoAdaptiveStrategy(
        "s", strategy,
        [](const char*, bool ok, const char*, void* n) {
          if (ok) ++*static_cast<std::atomic<int>*>(n);
        },
        &chosen);
    // Taken anew for each strategy, so the ten further frames must arrive after that choice was
    // made. The 40 ms pause keeps to the 25 frames a second of param().
    const size_t before = service_.live().video_frames().size();
    ASSERT_TRUE(wait_until([&] {
      manager_->PushVideoFrame("cam", picture());
      std::this_thread::sleep_for(40ms);
      return service_.live().video_frames().size() >= before + 10;
    })) << strategy;
  }
  EXPECT_EQ(chosen, 3);
}

}  // namespace
}  // namespace plax_livestream
