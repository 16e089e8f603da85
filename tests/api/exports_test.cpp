// The exported functions through libplax.so alone: safe before plax_init, after plax_cleanup, with
// null pointers and with JSON of any shape.
#include <gtest/gtest.h>
#include <plax/plax.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "service/service.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace {

// Collects what the callbacks deliver, possibly from several threads. The mutex guards `texts`;
// `count` is atomic so that a test can poll it without the lock.
struct Calls {
  std::atomic<int> count = 0;
  std::mutex mutex;
  std::vector<std::string> texts;

  void add(const char* text) {
    const std::lock_guard lock(mutex);
    // A null text is stored as a word of its own, since a std::string must not be built from a
    // null pointer. It also lets a test tell null from an empty string.
    texts.emplace_back(text ? text : "(null)");
    // Raised only after the text is stored, so a test that has seen the count rise will find the
    // text with has().
    ++count;
  }
  bool has(const std::string& text) {
    const std::lock_guard lock(mutex);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

// The callbacks receive their user data as const. Casting that away is valid because the Calls
// objects passed in are not const themselves.
Calls* calls(const void* user_data) {
  return static_cast<Calls*>(const_cast<void*>(user_data));
}
void on_result(bool, int, const char* json, const void* user_data) {
  calls(user_data)->add(json);
}
void on_event(const char* json, const void* user_data) {
  calls(user_data)->add(json);
}
// This callback and the three below store a fixed word instead of their arguments: it shows which
// kind of callback ran, not what it said.
void on_record(bool, int, const char*, int64_t, const char*, const void* user_data) {
  calls(user_data)->add("record");
}
void on_start(int, bool, const char*, const void* user_data) {
  calls(user_data)->add("start");
}
void on_detect(int, const char*, const void* user_data) {
  calls(user_data)->add("detect");
}
void on_effect(int, bool, int, const char*, const void* user_data) {
  calls(user_data)->add("effect");
}

// Each entry breaks a different expectation: no text at all, a root that is not an object, JSON
// that is cut short, and members of the wrong type or, like 99999999999999, too large for 32 bits.
const char* const kOddJson[] = {
    nullptr,
    "",
    "null",
    "[]",
    "{",
    "1",
    "\"text\"",
    R"({"custom_video":[1]})",
    R"({"meeting_mode":{"a":1},"cid":"x"})",
    R"({"uid_account":[{"uid":{}}],"ids":[[1],{"a":2}]})",
    R"({"sample_rate":-1,"subtype":99999999999999,"id":[],"mp4_audio":{}})",
    R"({"dispatch":{"turnaddrs":1},"stream_encrypt_type":3})",
};

// Every export that takes a request, with `json`; none may throw or crash.
void call_everything(const char* json, Calls& seen) {
  plax_chat_join_channel(2, json, json, 7, json, on_event, &seen);
  plax_chat_start_client(2, false, json, on_event, &seen);
  plax_chat_relogin_channel(json, on_result, &seen);
  plax_chat_set_video_quality(3, json, on_result, &seen);
  plax_chat_set_frame_rate(3, json, on_result, &seen);
  plax_chat_set_video_bitrate(0, json, on_result, &seen);
  plax_chat_select_video_adaptive_strategy(9, json, on_result, &seen);
  plax_chat_set_video_encode_type(1, json, on_result, &seen);
  plax_chat_set_custom_data(true, true, json, on_result, &seen);
  // A null buffer with a nonzero length; the next call has four real bytes, so the odd JSON is
  // also tried with data that can be read.
  plax_chat_custom_audio_data(0, nullptr, 1920, json);
  plax_chat_custom_audio_data(0, "abcd", 4, json);
  plax_chat_custom_video_data(0, nullptr, 16, 4, 4, json);
  plax_chat_accompanying_sound(1, 0, "abcd", 4, 10, 1, json);
  plax_chat_accompanying_sound(1, 0, nullptr, 960, 48000, 1, json);
  plax_chat_set_members_in_blacklist(true, true, json, on_result, &seen);
  plax_chat_set_member_in_blacklist(5, true, false, json, on_result, &seen);
  plax_chat_get_blacklist(json, on_result, &seen);
  plax_chat_add_uid_account(json, on_result, &seen);
  plax_chat_publish_video(json, on_result, &seen);
  plax_chat_unpublish_video(json, on_result, &seen);
  plax_chat_subscribe_video(5, 9, json, on_result, &seen);
  plax_chat_unsubscribe_video(5, json, on_result, &seen);
  plax_chat_subscribe_audio(false, json, on_result, &seen);
  plax_chat_update_rtmp_url(json, json, on_result, &seen);
  plax_chat_set_uid_picture_as_main(5, json, on_result, &seen);
  plax_chat_start_record(nullptr, json, on_record, &seen);
  plax_chat_stop_record(json, on_record, &seen);
  plax_chat_start_audio_record(nullptr, json, on_record, &seen);
  plax_chat_stop_audio_record(json, on_record, &seen);
  plax_chat_set_channel_mode(7);
  plax_chat_set_video_frame_scale(9);
  plax_chat_enable_trace_log(true);
  plax_dev_enum_device_path(9, json, on_result, &seen);
  plax_dev_start_device(9, json, 15, json, on_start, &seen);
  plax_dev_end_device(9);
  plax_dev_add_device_status_cb(9, nullptr, &seen);
  plax_dev_remove_device_status_cb(9);
  plax_dev_set_audio_data_cb(false, json, nullptr, &seen);
  plax_dev_set_video_data_cb(false, json, nullptr, &seen);
  plax_dev_set_audio_data_cb_ex(9, json, nullptr, &seen);
  plax_dev_preload_effect(99, json, json, on_effect, &seen);
  plax_net_detect(json, on_detect, &seen);
  plax_upload_file(json, json, nullptr, &seen);
  plax_reset_info(json, json);
  plax_oru_control(0, 0, json);
}

TEST(Exports, BeforeInitEverythingRefusesAndNothingAnswers) {
  Calls seen;
  for (const char* json : kOddJson) call_everything(json, seen);
  // The arguments are ordinary ones here, so the refusal can only come from the library not
  // running.
  EXPECT_FALSE(plax_chat_join_channel(2, "", "room", 7, "", on_event, &seen));
  EXPECT_EQ(plax_net_detect("{}", on_detect, &seen), 0u);
  EXPECT_EQ(plax_dev_get_audio_volumn(true), 255);
  EXPECT_FALSE(plax_init(nullptr, nullptr, false, nullptr));
  EXPECT_FALSE(plax_init("", "/tmp/", false, ""));
  // Both clean-ups must also return when nothing was started.
  plax_cleanup();
  plax_ls_clean_up();
  // Leaves time for a wrongly queued callback to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(seen.count, 0);

  char version[PLAX_VERSION_SIZE] = {};
  plax_version(version);
  EXPECT_STREQ(version, "4.9.0.0");
  // A null buffer must be tolerated; there is nothing to check but that the call returns.
  plax_version(nullptr);
}

class ExportsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Has to come before plax_init, so that the library starts with the settings of the test's own
    // service.
    ASSERT_TRUE(plax_reset_info("key", plax::json::compact(service_.settings()).c_str()));
    ASSERT_TRUE(plax_init("key", (folder_.path().string() + "/").c_str(), false, "{}"));
  }
  // gtest calls this before it destroys the fixture's members, so `seen` and the service still
  // exist while the library shuts down.
  void TearDown() override { plax_cleanup(); }

  plax::test::TempFolder folder_;
  plax::service::Service service_;
  Calls seen;  // Answers may come until plax_cleanup has returned.
};

TEST_F(ExportsTest, OddInputIsRefusedOrAnsweredWhileTheLibraryRuns) {
  EXPECT_FALSE(plax_init("key", "/tmp/", false, ""));  // Runs already.
  for (const char* json : kOddJson) call_everything(json, seen);
  // Ends whatever call the joins above may have begun, before the answers are awaited.
  plax_chat_leave_channel();
  // The requests with a callback are answered on the library's threads, each once.
  ASSERT_TRUE(plax::test::wait_until([&] { return seen.has(R"({"id":5})"); }));
  EXPECT_FALSE(plax_chat_add_uid_account(R"({"uid_account":[]})", on_result, &seen));
  // This call and the next differ in two arguments, 49 with 1 and then 48000 with 6; each pair
  // must be refused although the buffer is valid.
  EXPECT_FALSE(plax_chat_accompanying_sound(1, 0, "ab", 2, 49, 1, nullptr));
  EXPECT_FALSE(plax_chat_accompanying_sound(1, 0, "ab", 2, 48000, 6, nullptr));
}

TEST_F(ExportsTest, ChannelRefusalComesAsAnErrorEvent) {
  // Rewrites the code in the service's channel answers to 417. The join itself still returns true,
  // because the refusal arrives later through on_event.
  service_.channels().edit_answers([](const auto&, Json::Value& answer) { answer["code"] = 417; });
  ASSERT_TRUE(plax_chat_join_channel(2, "", "room", 7, "", on_event, &seen));
  ASSERT_TRUE(plax::test::wait_until([&] { return seen.count == 1; }));
  EXPECT_TRUE(seen.has(R"({"error":{"status":417,"type":1}})"));
}

void cleanup_from_callback(const char* json, const void* user_data) {
  plax_cleanup();  // Refused: it would wait for this very thread.
  // Reached only when plax_cleanup has returned, so the count of 1 that the test awaits also
  // proves that the callback did not block.
  calls(user_data)->add(json);
}

TEST_F(ExportsTest, CleanupFromACallbackIsRefused) {
  service_.channels().edit_answers([](const auto&, Json::Value& answer) { answer["code"] = 417; });
  ASSERT_TRUE(plax_chat_join_channel(2, "", "room", 7, "", cleanup_from_callback, &seen));
  ASSERT_TRUE(plax::test::wait_until([&] { return seen.count == 1; }));
  EXPECT_FALSE(plax_init("key", "/tmp/", false, ""));  // Still running.
  // The refused clean-up must leave the library usable: a further join is still accepted.
  EXPECT_TRUE(plax_chat_join_channel(2, "", "room", 7, "", on_event, &seen));
}

TEST_F(ExportsTest, SettingsThatWaitForTheNextCall) {
  EXPECT_TRUE(plax_chat_set_auto_publish(false, true));
  EXPECT_FALSE(plax_chat_is_auto_publish_video());
  EXPECT_TRUE(plax_chat_is_auto_subscribe_audio());
  // Audio was just expected to be true, so this equality expects true for video as well.
  EXPECT_EQ(plax_chat_is_auto_subscribe_video(), plax_chat_is_auto_subscribe_audio());
  plax_chat_set_audio_mute(true);
  EXPECT_TRUE(plax_chat_audio_mute_enabled());
  plax_chat_set_viewer_mode(true);
  EXPECT_TRUE(plax_chat_get_viewer_mode());
  EXPECT_TRUE(plax_chat_set_local_video_simulcast_mode(0));
  plax_chat_set_auto_publish(true, true);
}

// Needs no lock, unlike Calls: the callback fills it before the listing call returns. The code
// starts at -1, so a callback that never ran shows up in the comparison of codes.
struct Listing {
  bool result = false;
  int code = -1;
  std::string json;
};

void on_listing(bool result, int code, const char* json, const void* user_data) {
  *static_cast<Listing*>(const_cast<void*>(user_data)) = {result, code, json ? json : "(null)"};
}

TEST_F(ExportsTest, DeviceListsAnswerBeforeReturning) {
  Listing cameras;
  plax_dev_enum_device_path(PLAX_DEVICE_CAMERA, nullptr, on_listing, &cameras);
  EXPECT_TRUE(cameras.result);
  EXPECT_EQ(cameras.code, PLAX_DEVICE_CAMERA);
  // Either outcome passes, since the machine that runs the test may have no camera.
  EXPECT_TRUE(cameras.json == "null" || cameras.json.starts_with("[{")) << cameras.json;
  Listing loopback;
  plax_dev_enum_device_path(PLAX_DEVICE_LOOPBACK, nullptr, on_listing, &loopback);
  EXPECT_FALSE(loopback.result);
  EXPECT_EQ(loopback.code, PLAX_DEVICE_LOOPBACK);
  // An empty text is expected, not a null one, which on_listing would have stored as (null).
  EXPECT_EQ(loopback.json, "");
}

TEST_F(ExportsTest, CleanupAndStartAgain) {
  plax_cleanup();
  call_everything("{}", seen);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Each test has a fixture of its own, so the count starts at 0 and any answer after the clean-up
  // would show.
  EXPECT_EQ(seen.count, 0);
  EXPECT_FALSE(plax_chat_get_viewer_mode());
  // A second start in the same process must succeed; TearDown ends this run.
  ASSERT_TRUE(plax_init("key", (folder_.path().string() + "/").c_str(), false, ""));
}

}  // namespace
