/*
 * Checks how ReceivedMedia hands pictures and sound to the application's callbacks. Each test
 * registers a callback that writes into Delivered, feeds in frames or a fake call's audio, and
 * waits for the counts, since delivery happens later on the two threads that the fixture runs.
 * Pictures must first be accepted with AcceptVideoFrames and arrive on the video data thread;
 * sound is pulled from the call and arrives on the event thread.
 */
#include "sdk/channel/received_media.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "base/thread/framework_thread.h"
#include "base/thread/thread_id.h"
#include "fake_call.h"
#include "media/dsp/apm_loader.h"
#include "support/drain.h"
#include "support/wait.h"

namespace plax {
namespace {

// The vectors grow together, so one index describes one delivery in each of them. The callbacks
// write on the delivery threads while the test reads, hence the mutex.
struct Delivered {
  std::mutex mutex;
  std::vector<std::string> json;
  std::vector<size_t> sizes;
  std::vector<uint64_t> times;
  std::vector<int> threads;

  // Takes the lock itself, and std::mutex is not recursive, so the tests call it only before they
  // lock the mutex for their final checks.
  size_t count() {
    const std::lock_guard lock(mutex);
    return json.size();
  }
};

void on_video(uint64_t time_ms, const char*, uint32_t size, uint32_t, uint32_t, const char* json,
              const void* user_data) {
  // The callback type passes user_data as const, so the const has to be cast away before the
  // record can be written to.
  auto& delivered = *static_cast<Delivered*>(const_cast<void*>(user_data));
  const std::lock_guard lock(delivered.mutex);
  delivered.json.emplace_back(json);
  delivered.sizes.push_back(size);
  delivered.times.push_back(time_ms);
  delivered.threads.push_back(ubrik::ThreadMap::CurrentIdentifier());
}

void on_audio(uint64_t time_ms, const char*, uint32_t size, const char* json,
              const void* user_data) {
  on_video(time_ms, nullptr, size, 0, 0, json, user_data);
}

// An I420 picture has a full-size brightness plane and two quarter-size colour planes: for 16 x 16
// that is 256 + 64 + 64 = 384 bytes. The time serves the tests as the picture's name.
std::shared_ptr<const RecVideoInfo> i420_frame(uint64_t uid, int64_t time_ms) {
  auto frame = std::make_shared<RecVideoInfo>();
  frame->uid = uid;
  frame->picture = {.format = PixelFormat::kI420,
                    .data = Bytes(16 * 16 * 3 / 2, 128),
                    .width = 16,
                    .height = 16,
                    .time_ms = time_ms};
  return frame;
}

class ReceivedMediaTest : public testing::Test {
 protected:
  // Both loops must run before a test feeds anything in, since deliveries are tasks posted to
  // these threads.
  void SetUp() override {
    event_thread_.StartWithLoop();
    data_thread_.StartWithLoop();
  }

  WorkThread event_thread_{thread_id::kVideoChat, "video_chat"};
  WorkThread data_thread_{thread_id::kVideoData, "video data thread"};
  ReceivedMedia media_;
  Delivered delivered_;
};

TEST_F(ReceivedMediaTest, PicturesInTheAskedFormatOnTheVideoDataThread) {
  media_.SetVideoDataCb(R"({"subtype":2})", on_video, &delivered_);
  media_.AcceptVideoFrames(true);
  media_.OnVideoFrame(i420_frame(8, 1));
  // Waiting here gets the first picture delivered under the old format before the next line
  // changes it.
  ASSERT_TRUE(test::wait_until([&] { return delivered_.count() == 1; }));

  media_.SetVideoDataCb("", on_video, &delivered_);  // RGB32 by default.
  media_.OnVideoFrame(i420_frame(8, 2));
  ASSERT_TRUE(test::wait_until([&] { return delivered_.count() == 2; }));

  const std::lock_guard lock(delivered_.mutex);
  EXPECT_EQ(delivered_.json[0], R"({"subtype":2,"uid":8})");
  EXPECT_EQ(delivered_.sizes[0], 16u * 16 * 3 / 2);
  EXPECT_EQ(delivered_.json[1], R"({"subtype":0,"uid":8})");
  // Four bytes a pixel make 1024, against 384 for the I420 picture before.
  EXPECT_EQ(delivered_.sizes[1], 16u * 16 * 4);
  EXPECT_EQ(delivered_.threads[0], thread_id::kVideoData);
}

TEST_F(ReceivedMediaTest, ASlowApplicationLosesTheOldestPicturesBeyondFour) {
  media_.SetVideoDataCb(R"({"subtype":2})", on_video, &delivered_);
  media_.AcceptVideoFrames(true);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the delivery thread so that the frames below pile up. The task holds its own copy of
  // the shared future.
  data_thread_.PostTask([released] { released.wait(); });
  for (int64_t time = 1; time <= 6; ++time) media_.OnVideoFrame(i420_frame(8, time));
  // Each sender has its own limit of four: user 8 keeps 3 to 6 and loses 1 and 2, and this picture
  // pushes none of them out. Senders then take turns, which puts 100 right after 3, and 4, 5 and 6
  // follow.
  media_.OnVideoFrame(i420_frame(9, 100));
  release.set_value();

  ASSERT_TRUE(test::wait_until([&] { return delivered_.count() == 5; }));
  // The count could pass through five on its way to six, so the thread is emptied before the times
  // are compared.
  ASSERT_TRUE(test::drain(thread_id::kVideoData));  // No sixth picture is on its way.
  const std::lock_guard lock(delivered_.mutex);
  EXPECT_EQ(delivered_.times, (std::vector<uint64_t>{3, 100, 4, 5, 6}));
}

TEST_F(ReceivedMediaTest, NothingQueuedWhileNoCallAccepts) {
  media_.SetVideoDataCb("", on_video, &delivered_);
  // Dropped, not kept for later: the first time delivered is 2, although this picture came before
  // the accepting.
  media_.OnVideoFrame(i420_frame(8, 1));
  media_.AcceptVideoFrames(true);
  media_.OnVideoFrame(i420_frame(8, 2));
  ASSERT_TRUE(test::wait_until([&] { return delivered_.count() == 1; }));
  const std::lock_guard lock(delivered_.mutex);
  EXPECT_EQ(delivered_.times[0], 2u);
}

TEST_F(ReceivedMediaTest, AudioIsResampledToTheAskedRate) {
  // The rate of the mix is asked for, not assumed, so the sizes below hold whatever it is. A
  // fiftieth of it is 20 ms of samples.
  const int mix_rate = plax_audio::GetApmSampleRate();
  // Needs no events and no destruction callback, because this call never logs in and only serves
  // as a source of audio.
  test::FakeCall call({}, {}, 200, {});
  media_.SetAudioDataCb(R"({"sample_rate":16000})", on_audio, &delivered_);
  call.set_playout({.pcm = Pcm(mix_rate / 50, 1000), .time_ms = 42});
  media_.PullAudio(call);
  ASSERT_TRUE(test::wait_until([&] { return delivered_.count() == 1; }));

  // This text parses but is no object and names no rate.
  media_.SetAudioDataCb("[]", on_audio, &delivered_);  // The rate of the mix.
  call.set_playout({.pcm = Pcm(mix_rate / 50, 1000), .time_ms = 43});
  media_.PullAudio(call);
  media_.PullAudio(call);  // Nothing more was mixed: nothing is delivered.
  ASSERT_TRUE(test::wait_until([&] { return delivered_.count() == 2; }));
  ASSERT_TRUE(test::drain(thread_id::kVideoChat));  // No third delivery is on its way.

  const std::lock_guard lock(delivered_.mutex);
  ASSERT_EQ(delivered_.json.size(), 2u);
  EXPECT_EQ(delivered_.json[0], R"({"sample_rate":16000})");
  // At the asked rate 20 ms are 16000 / 50 = 320 samples of two bytes each, 640 bytes in all.
  EXPECT_EQ(delivered_.sizes[0], 16000u / 50 * 2);
  EXPECT_EQ(delivered_.times[0], 42u);
  EXPECT_EQ(delivered_.json[1], R"({"sample_rate":)" + std::to_string(mix_rate) + "}");
  EXPECT_EQ(delivered_.threads[1], thread_id::kVideoChat);
}

}  // namespace
}  // namespace plax
