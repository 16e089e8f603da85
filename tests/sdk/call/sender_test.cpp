// What a video sender lets through: dropping on request, encoded frames, and the decode threads
// that receivers share.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "media/codec/video/video_encoder_factory.h"
#include "sdk/call/call_fixture.h"
#include "sdk/call/decode_threads.h"
#include "support/media/test_picture.h"
#include "support/wait.h"

namespace plax::test {
namespace {

class SenderTest : public ::testing::Test {
 protected:
  SenderTest() {
    video_ = call_.GetVideoSender(VideoSimulcastRes::kHigh);
    video_->set_size_limit({320, 180});
    video_->set_published(true);
    video_->set_subscribed(true);
    call_.SetFrameSink([this](OutgoingVideoFrame frame) {
      std::lock_guard lock(mutex_);
      sent_.push_back(std::move(frame));
    });
  }

  // One picture every 100 ms of capture time, each waited for.
  void Push(int count) {
    for (int i = 0; i < count; ++i) {
      auto picture = std::make_shared<PicRegion>();
      picture->format = PixelFormat::kI420;
      picture->width = 320;
      picture->height = 180;
      const auto data = numbered_picture(320, 180, number_);
      picture->data.assign(data.begin(), data.end());
      picture->time_ms = call_.settings().start_time_ms + 100 * number_++;
      call_.PushVideoFrame(picture);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  size_t TakeSent() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {}).size();
  }

  std::mutex mutex_;
  std::vector<OutgoingVideoFrame> sent_;
  int number_ = 1;
  CallThreads threads_;
  FakeCall call_{true, {}};  // Destroyed first, while what it writes to is still there.
  VoipVideoSender* video_;
};

TEST_F(SenderTest, DropsAsTheEngineAsks) {
  Push(6);
  EXPECT_EQ(TakeSent(), 6u);
  call_.SetVideoDropFrame(true, 3, VideoSimulcastRes::kHigh);  // every third paced frame
  Push(9);
  EXPECT_EQ(TakeSent(), 3u);
  call_.SetVideoDropFrame(false, 3, VideoSimulcastRes::kHigh);
  call_.SetVideoDropFrame(true, 1, VideoSimulcastRes::kHigh);  // all
  EXPECT_TRUE(video_->long_drop());
  Push(4);
  EXPECT_EQ(TakeSent(), 0u);
  call_.SetVideoDropFrame(true, 0, VideoSimulcastRes::kHigh);  // the next one only
  EXPECT_FALSE(video_->long_drop());
  Push(4);
  EXPECT_EQ(TakeSent(), 3u);
  // Nobody subscribes: nothing is encoded or sent.
  video_->set_subscribed(false);
  Push(3);
  EXPECT_EQ(TakeSent(), 0u);
}

// The engine may lower the rate for a thin start before the first picture; the rate the sender
// then asks a bitrate for becomes the layer's ceiling, so it must stay the application's.
TEST_F(SenderTest, AsksTheBitrateAtTheApplicationsFrameRate) {
  call_.settings().video.frame_rate = 30;
  ASSERT_TRUE(video_->SetQosParam(122, 10, 0.5f, 30));
  Push(1);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(call_.mutex_);
    return !call_.layer_bitrate_fps.empty();
  }));
  std::lock_guard lock(call_.mutex_);
  EXPECT_EQ(call_.layer_bitrate_fps.front(), 30);
}

// The picture that brings a new size is encoded at the scale of the engine's decision whose
// bitrate it takes; the reset to the full size holds from the next picture on.
TEST_F(SenderTest, APictureOfANewSizeKeepsTheScaleOfItsBitrate) {
  ASSERT_TRUE(video_->SetQosParam(122, 10, 0.5f, 30));
  Push(2);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex_);
    return sent_.size() >= 2;
  }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(sent_[0].size, (PictureSize{160, 90}));
  EXPECT_TRUE(sent_[0].key);
  EXPECT_EQ(sent_[1].size, (PictureSize{320, 180}));
  EXPECT_EQ(video_->bitrate_bps(), 500'000);
}

TEST_F(SenderTest, EncodedFramesGoOnceEachInOrder) {
  std::unique_ptr<PlaxVideoEncoderBase> encoder;
  VideoEncodeParam param{320, 180, 1000, 66, 300'000, false};
  ASSERT_TRUE(CreateVideoEncoder(encoder, param, false));
  std::vector<Bytes> frames;
  std::atomic<bool> hold = false;
  // Six pairs, then one frame alone: a copy of any before it would leave ahead of it.
  constexpr int kPairedFrames = 12;
  for (int n = 0; n <= kPairedFrames; ++n) {
    // The encode thread waits while a pair is queued, so that two frames wait at once.
    if (n % 2 == 0 && n < kPairedFrames) {
      hold = true;
      ubrik::PostTask(thread_id::kVideoEncodeFirst, [&] {
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }
    const auto picture = numbered_picture(320, 180, n);
    EncodedVideoFrame encoded = encoder->Encode(picture, n * 66);
    ASSERT_FALSE(encoded.data.empty());
    // An access unit delimiter in front, which the sender cuts off.
    Bytes unit{0, 0, 0, 1, 0x09, 0xF0};
    unit.insert(unit.end(), encoded.data.begin(), encoded.data.end());
    frames.push_back(std::move(encoded.data));
    auto region = std::make_shared<PicRegion>();
    region->format = PixelFormat::kOpaque;
    region->width = 320;
    region->height = 180;
    region->data = std::move(unit);
    region->time_ms = call_.settings().start_time_ms + n * 66;
    call_.PushVideoFrame(region);
    if (n % 2 == 1) {
      hold = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex_);
    return sent_.size() >= frames.size();
  }));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(sent_.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const ByteView payload = ByteView(sent_[i].data).subspan(24);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frames[i].begin(), frames[i].end()))
        << i;
  }
  EXPECT_TRUE(sent_.front().key);
}

TEST(DecodeThreads, TheLeastLoadedGetsTheNextReceiver) {
  DecodeThreadPool pool;
  EXPECT_EQ(pool.Assign({0, 0, 0, 0}), thread_id::kVideoDecodeFirst);
  EXPECT_EQ(pool.Assign({5, 2, 2, 0}), thread_id::kVideoDecodeFirst + 3);
  EXPECT_EQ(pool.Assign({5, 2, 2, 2}), thread_id::kVideoDecodeFirst + 1);
  // The chosen threads run.
  std::atomic<bool> ran = false;
  ubrik::PostTask(thread_id::kVideoDecodeFirst + 3, [&] { ran = true; });
  EXPECT_TRUE(wait_until([&] { return ran.load(); }));
  pool.Stop();
  EXPECT_FALSE(ubrik::PostTask(thread_id::kVideoDecodeFirst + 3, [] {}));
}

// A meeting's joins come faster than the members can be walked for each: new receivers are placed
// by loads measured at most once a period, counting 1 for each placed since.
TEST(DecodeThreads, NewReceiversArePlacedByLoadsMeasuredOnceAPeriod) {
  DecodeThreadPool pool;
  int measured = 0;
  const auto measure = [&] {
    ++measured;
    return DecodeThreadPool::Loads{3, 1, 0, 3};
  };
  const int first = thread_id::kVideoDecodeFirst;
  std::vector<int> placed;
  for (int i = 0; i < 4; ++i) placed.push_back(pool.AssignNew(1'000 + i, measure));
  EXPECT_EQ(placed, (std::vector<int>{first + 2, first + 1, first + 2, first + 1}));
  EXPECT_EQ(measured, 1);
  // A period on, the loads are measured again.
  EXPECT_EQ(pool.AssignNew(1'000 + DecodeThreadPool::kLoadMeasurePeriodMs, measure), first + 2);
  EXPECT_EQ(measured, 2);
  // A clock that goes back measures at once.
  EXPECT_EQ(pool.AssignNew(500, measure), first + 2);
  EXPECT_EQ(measured, 3);
  pool.Stop();
}

}  // namespace
}  // namespace plax::test
