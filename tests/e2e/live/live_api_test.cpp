// Live streaming through libplax.so alone: sessions, sources, the push to the stand-in's live
// server, and what that server received, checked with ffmpeg.
#include <gmock/gmock.h>
#include <lodepng.h>
#include <plax/chat.h>
#include <plax/live.h>
#include <plax/plax.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "service/service.h"
#include "support/media/media_file.h"
#include "support/media/test_audio.h"
#include "support/media/test_picture.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;

constexpr char kSession[] = "s1";
constexpr char kUrl[] = "rtmp://push.live.test/app/s1";

// Collects what the callbacks report, for the test body to poll. The mutex guards both vectors, so
// code that reads them without these methods has to take it first.
struct Answers {
  std::mutex mutex;
  std::vector<std::string> results;  // "name:true" and the like
  std::vector<std::pair<int, int>> states;

  void add(std::string text) {
    std::lock_guard lock(mutex);
    results.push_back(std::move(text));
  }
  bool has(const std::string& text) {
    std::lock_guard lock(mutex);
    return std::ranges::find(results, text) != results.end();
  }
  // Tells a second identical answer from the first, which has() cannot do.
  size_t count(const std::string& text) {
    std::lock_guard lock(mutex);
    return std::ranges::count(results, text);
  }
  bool has_state(int state, int code) {
    std::lock_guard lock(mutex);
    return std::ranges::find(states, std::pair{state, code}) != states.end();
  }
  size_t count_state(int state, int code) {
    std::lock_guard lock(mutex);
    return std::ranges::count(states, std::pair{state, code});
  }
};

// The callback types differ in whether user_data is const, so all of them come through here. The
// pointer has to be that of a live, non-const Answers; null would be dereferenced.
Answers& answers(const void* user_data) {
  return *static_cast<Answers*>(const_cast<void*>(user_data));
}

// Creating a session, deleting it and setting its watermark all answer through this, so each
// success adds the same text, such as "session:s1:true".
void on_session(const char* id, bool result, const char*, void* user_data) {
  answers(user_data).add(std::string("session:") + id + (result ? ":true" : ":false"));
}
void on_device(const char*, const char*, bool result, const char*, void* user_data) {
  answers(user_data).add(std::string("device:") + (result ? "true" : "false"));
}
void on_source(int, const char*, bool result, const char*, void* user_data) {
  answers(user_data).add(std::string("source:") + (result ? "true" : "false"));
}
// Yields for example "record:0:true:/tmp/x/recording.mp4": code, result, then file, so one string
// comparison checks all three.
void on_record(const char*, bool result, int code, const char* file, int64_t, const char*,
               const void* user_data) {
  answers(user_data).add("record:" + std::to_string(code) + (result ? ":true:" : ":false:") + file);
}
void on_call_event(const char* json, const void* user_data) {
  answers(user_data).add(std::string("call:") + json);
}
void on_sessions(bool, const char* json, void* user_data) {
  answers(user_data).add(std::string("list:") + json);
}
// add() takes text only, so this locks and appends the pair itself.
void on_state(int state, const char*, int code, const char*, void* user_data) {
  Answers& all = answers(user_data);
  std::lock_guard lock(all.mutex);
  all.states.emplace_back(state, code);
}
std::atomic<int> previews = 0;
void on_preview(uint64_t, const char*, const char*, uint32_t size, uint32_t width, uint32_t height,
                const char*, const void*) {
  // Counts only pictures whose size is that of planar 4:2:0, one and a half bytes a pixel: 320 by
  // 240 has to come as 115200 bytes.
  if (size == width * height * 3 / 2) ++previews;
}

class LiveApi : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plax_ls_init((folder_.path().string() + "/").c_str(), false));
    Json::Value settings = service_.settings();
    // Has to cover the host of kUrl, push.live.test, and is set before any session is made.
    settings["live_push_domain"] = "live.test";
    ASSERT_TRUE(plax_reset_info("live-test", json::compact(settings).c_str()));
    plax_ls_create_session(kSession, on_session, &answers_);
    ASSERT_TRUE(wait_until([&] { return answers_.has("session:s1:true"); }));
  }
  // Runs before the fixture's members are destroyed, so the library is cleaned up while answers_,
  // which its callbacks write to, and service_ still exist.
  void TearDown() override { plax_ls_clean_up(); }

  PLAXLsParam param(int width = 320, int height = 240) {
    PLAXLsParam p;
    plax_ls_get_default_param(&p);
    p.url = kUrl;
    p.width = width;
    p.height = height;
    p.bitrate = 500'000;
    p.frame_rate = 25;
    p.cb = on_state;
    p.user_data = &answers_;
    return p;
  }

  // About `ms` of numbered pictures and a 440 Hz tone, as the application pushes them.
  void push_media(int ms, int first_number = 0) {
    Tone tone(440, 16000);
    // One picture and one piece of sound each 40 ms, which matches the 25 frames a second of
    // param(). 3000 ms gives 75 pictures, numbered first_number to first_number + 74.
    for (int t = 0; t < ms; t += 40) {
      const auto picture = numbered_picture(320, 240, first_number + t / 40);
      plax_chat_custom_video_data(0, reinterpret_cast<const char*>(picture.data()),
                                  static_cast<uint32_t>(picture.size()), 320, 240, nullptr);
      // 40 ms at 16000 Hz is 640 samples, passed on as 1280 bytes.
      const Samples pcm = tone.next_ms(40);
      plax_chat_custom_audio_data(0, reinterpret_cast<const char*>(pcm.data()),
                                  static_cast<uint32_t>(pcm.size() * 2), "{\"sample_rate\":16000}");
      std::this_thread::sleep_for(40ms);
    }
  }

  // Declared first and so destroyed last, after the service that may record into it.
  TempFolder folder_;
  service::Service service_;
  Answers answers_;
};

TEST_F(LiveApi, PushesApplicationPicturesAndSoundThatDecode) {
  service_.live().record_to(folder_.path());
  plax_ls_add_video_device(kSession, PLAX_CUSTOM_VIDEO_ID, {0, 0, 0, 0}, on_device, &answers_);
  plax_ls_add_audio_source(PLAX_SOURCE_CUSTOM, kSession, on_source, &answers_);
  // A half-transparent white square in a corner.
  std::vector<uint8_t> png(32 * 32 * 4, 255);
  // Every fourth byte is the alpha of an RGBA pixel; 128 of 255 is about half.
  for (size_t i = 3; i < png.size(); i += 4) png[i] = 128;
  const auto mark = folder_ / "mark.png";
  ASSERT_EQ(lodepng_encode32_file(mark.c_str(), png.data(), 32, 32), 0U);
  plax_ls_set_water_param(kSession, {mark.c_str(), 8, 8}, on_session, &answers_);
  plax_ls_switch_watermark(kSession, true);
  plax_ls_set_preview_cb(on_preview, nullptr);
  plax_ls_start(kSession, param());
  // The device and source answers are checked below without a wait of their own, so they have to
  // be in by the time the start is reported.
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 200); }));
  EXPECT_TRUE(answers_.has("device:true"));
  EXPECT_TRUE(answers_.has("source:true"));

  const std::string recording = (folder_ / "recording.mp4").string();
  plax_ls_start_record(kSession, recording.c_str(), on_record, &answers_);
  push_media(3000);
  plax_ls_stop_record(kSession, on_record, &answers_);
  // Code 0 is the one waited for; 200 and 201 have to have come by then.
  ASSERT_TRUE(wait_until([&] { return answers_.has("record:0:true:" + recording); }));
  EXPECT_TRUE(answers_.has("record:200:true:" + recording));
  EXPECT_TRUE(answers_.has("record:201:true:" + recording));
  const ProbedFile recorded = probe_media(recording);
  ASSERT_TRUE(recorded.video);
  EXPECT_EQ(recorded.video->width, 320);
  // Three seconds at 25 frames a second is about 75 frames; 50 leaves room for a slow start.
  EXPECT_GT(recorded.video->frames, 50);
  // Paused, the session goes on sending: the last picture it took, and silence. None of the
  // pictures pushed meanwhile, numbered 75 to 89, is ever shown.
  plax_ls_pause(kSession);
  const size_t before_pause = service_.live().video_frames().size();
  push_media(600, 75);
  EXPECT_TRUE(
      wait_until([&] { return service_.live().video_frames().size() >= before_pause + 5; }));
  plax_ls_resume(kSession);
  push_media(1000, 90);
  // The session sends at its own frame rate, from the latest picture, and catches up after a
  // stall. Frames still in the pacer when the push stops are dropped, so let a second of frames
  // leave after the last picture, by when a slow machine too has sent that picture.
  const size_t least = std::max(before_pause + 30, service_.live().video_frames().size() + 25);
  EXPECT_TRUE(wait_until([&] { return service_.live().video_frames().size() >= least; }));
  plax_ls_stop(kSession);
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(1, 200); }));
  EXPECT_EQ(answers_.count_state(1, 200), 1U);
  EXPECT_GT(previews.load(), 20);
  plax_ls_set_preview_cb(nullptr, nullptr);

  const ProbedFile video = probe_media(folder_ / "live_video.h264");
  ASSERT_TRUE(video.video);
  EXPECT_EQ(video.video->width, 320);
  EXPECT_GT(video.video->frames, 60);
  const auto pictures = shown_pictures(folder_ / "live_video.h264");
  int numbered = 0;
  std::optional<int> last;
  for (const auto& picture : pictures) {
    // Pictures whose number could not be read are passed over; the count below makes sure that
    // enough were read.
    if (!picture.number) continue;
    EXPECT_FALSE(*picture.number >= 75 && *picture.number < 90) << *picture.number;
    ++numbered;
    if (last) {
      // Equal numbers are allowed, since the session repeats its latest picture, above all while
      // paused.
      EXPECT_GE(*picture.number, *last);
    }
    last = picture.number;
  }
  EXPECT_GT(numbered, 60);
  // The last picture pushed is number 114, so only the final few may be missing; with no number
  // read at all, the 0 fails this.
  EXPECT_GE(last.value_or(0), 110);

  const Samples sound = decode_audio(folder_ / "live_audio.aac", 16000);
  ASSERT_GT(sound.size(), 16000U);
  EXPECT_GT(tone_amplitude(SampleView(sound).subspan(8000, 16000), 16000, 440), 3000);
}

TEST_F(LiveApi, StartsAgainAfterAStopAndListsItsSessions) {
  plax_ls_start(kSession, param());
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 200); }));
  // A second start while live is answered with 201 and does not end the push: the stop below still
  // reports 200.
  plax_ls_start(kSession, param());
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 201); }));
  plax_ls_stop(kSession);
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(1, 200); }));
  answers_.states.clear();
  plax_ls_start(kSession, param());
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 200); }));
  plax_ls_get_live_sessions(on_sessions, &answers_);
  ASSERT_TRUE(wait_until([&] { return answers_.has("list:[\"s1\"]"); }));
  plax_ls_delete_session(kSession, on_session, &answers_);
  // The states were cleared after the first stop, so this one comes from deleting the session
  // while it is live.
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(1, 200); }));
  plax_ls_get_live_sessions(on_sessions, &answers_);
  // With no session left the list is null, not an empty array.
  ASSERT_TRUE(wait_until([&] { return answers_.has("list:null"); }));
}

TEST_F(LiveApi, RefusesBadUrlsAndReportsTheServersRefusal) {
  PLAXLsParam bad = param();
  // Outside the live_push_domain of SetUp, and without a stream name after the application.
  bad.url = "rtmp://push.elsewhere.test/app";
  plax_ls_start(kSession, bad);
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 101); }));
  plax_ls_start("nobody", param());
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 102); }));
  // The server's own code, 9002, reaches the application as 507. The session can be started here
  // without a stop, although its first start failed.
  service_.live().set_connect_code(9002);
  plax_ls_start(kSession, param());
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 507); }));
}

TEST_F(LiveApi, FailsOverFromADeadServerAndLogsInAgainAfterALoss) {
  BASE::EventLoopThread thread("dead live server");
  // Port 0 lets the system choose a free port; address() then gives the real one for the server
  // list.
  service::LiveServer dead(thread.loop(), Net::InetAddress("127.0.0.1", 0), 2);
  dead.set_silent(true);
  thread.start_loop();
  const std::string live = service_.live().address().to_string();
  service_.push_urls().set_servers({dead.address().to_string(), live});
  plax_ls_start(kSession, param());
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 200); }));
  // The exact number of logins sent to the silent server before the session moved on to the next,
  // so a change in the retries shows here.
  EXPECT_EQ(dead.logins().size(), 21U);
  EXPECT_FALSE(answers_.has_state(0, 404));  // only the last server's failure would be reported

  // Lost in mid-push: the session asks for servers again and logs in anew, without a report.
  const auto asked = [&] {
    return service_.http().requests(service::PushUrlService::kPushPath).size();
  };
  // One request brought both servers, so the failover itself did not ask again.
  ASSERT_EQ(asked(), 1U);
  // Set before the live server falls silent, so that the second request gets only this server and
  // does not go through the dead one again.
  service_.push_urls().set_servers({live});
  service_.live().set_silent(true);
  // The server stays silent until the session has asked again, which proves that the loss was
  // noticed; only then may the login succeed.
  ASSERT_TRUE(wait_until([&] { return asked() == 2; }));
  service_.live().set_silent(false);
  // The new login adds a second (0, 200); the loss itself must not show as (2, 405).
  ASSERT_TRUE(wait_until([&] { return answers_.count_state(0, 200) == 2; }));
  EXPECT_FALSE(answers_.has_state(2, 405));
  plax_ls_stop(kSession);
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(1, 200); }));
  // Ends the loop before the server that runs on it is destroyed.
  thread.stop();
}

TEST_F(LiveApi, FiveSessionsPushAtOnceAndASixthIsRefused) {
  // SetUp has made s1, so s2 to s5 fill the five places and s6 is one too many.
  for (int i = 2; i <= 6; ++i) {
    plax_ls_create_session(("s" + std::to_string(i)).c_str(), on_session, &answers_);
  }
  ASSERT_TRUE(wait_until([&] { return answers_.has("session:s6:false"); }));
  EXPECT_TRUE(answers_.has("session:s5:true"));
  for (int i = 1; i <= 5; ++i) plax_ls_start(("s" + std::to_string(i)).c_str(), param());
  // All five sessions report into the same Answers, so their starts are told only by number.
  ASSERT_TRUE(wait_until([&] { return answers_.count_state(0, 200) == 5; }));
  // Without a callback the deletion gives no answer of its own; the stopped state of each push
  // shows it instead.
  for (int i = 1; i <= 5; ++i)
    plax_ls_delete_session(("s" + std::to_string(i)).c_str(), nullptr, nullptr);
  ASSERT_TRUE(wait_until([&] { return answers_.count_state(1, 200) == 5; }));
}

TEST_F(LiveApi, DeletingASessionInAnyStateIsClean) {
  // While the push URL is asked for, while logging in (to a server that never answers) and live.
  BASE::EventLoopThread thread("dead live server");
  service::LiveServer dead(thread.loop(), Net::InetAddress("127.0.0.1", 0), 3);
  dead.set_silent(true);
  thread.start_loop();
  for (int round = 0; round < 8; ++round) {
    const std::string id = "round" + std::to_string(round);
    // Odd rounds get only the silent server and so never go live; even rounds get the working one.
    service_.push_urls().set_servers(
        {round % 2 ? dead.address().to_string() : service_.live().address().to_string()});
    plax_ls_create_session(id.c_str(), on_session, &answers_);
    ASSERT_TRUE(wait_until([&] { return answers_.has("session:" + id + ":true"); }));
    plax_ls_add_video_device(id.c_str(), PLAX_CUSTOM_VIDEO_ID, {}, nullptr, nullptr);
    plax_ls_start(id.c_str(), param());
    // Waits 0, 37, 74 and so on up to 259 ms. With the 80 ms or more of media after it, the
    // deletion meets the session at a different stage each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 37 % 300));
    push_media(80);
    plax_ls_delete_session(id.c_str(), on_session, &answers_);
    // The creation gave the same text once already, so the deletion is the second.
    ASSERT_TRUE(wait_until([&] { return answers_.count("session:" + id + ":true") == 2; }));
  }
  plax_ls_get_live_sessions(on_sessions, &answers_);
  // Only the fixture's session is left, so no round has left one behind.
  ASSERT_TRUE(wait_until([&] { return answers_.has("list:[\"s1\"]"); }));
  thread.stop();
}

TEST_F(LiveApi, PushesBesideARunningCall) {
  ASSERT_TRUE(plax_init("live-test", (folder_.path().string() + "/").c_str(), false, "{}"));
  ASSERT_TRUE(plax_chat_join_channel(PLAX_CHAT_AUDIO, "", "room", 7, "", on_call_event, &answers_));
  ASSERT_TRUE(wait_until([&] {
    // The events are matched by how their JSON begins, which has() cannot do, so the list is read
    // directly under its lock.
    std::lock_guard lock(answers_.mutex);
    return std::ranges::any_of(
        answers_.results, [](const std::string& r) { return r.starts_with("call:{\"login\""); });
  }));
  plax_ls_add_video_device(kSession, PLAX_CUSTOM_VIDEO_ID, {0, 0, 0, 0}, nullptr, nullptr);
  plax_ls_start(kSession, param());
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(0, 200); }));
  push_media(1500);
  // 1500 ms pushes 38 pictures; 20 allows for the start and for a machine busy with the call.
  EXPECT_GT(service_.live().video_frames().size(), 20U);
  plax_ls_stop(kSession);
  ASSERT_TRUE(wait_until([&] { return answers_.has_state(1, 200); }));
  // The call side is taken down here, after the push has stopped; the live side follows in
  // TearDown.
  plax_chat_leave_channel();
  plax_cleanup();
}

}  // namespace
}  // namespace plax::test
