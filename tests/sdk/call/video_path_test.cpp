// Pictures through a call's video sender and a member's receiver, over a fake engine.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "engine/protocol/video_frame_head.h"
#include "sdk/call/call_fixture.h"
#include "sdk/call/video_receiver.h"
#include "sdk/call/video_sender.h"
#include "support/media/test_picture.h"
#include "support/wait.h"

namespace plax::test {
namespace {

constexpr uint64_t kSender = 1;

struct Received {
  std::mutex mutex;
  std::vector<std::shared_ptr<const RecVideoInfo>> pictures;

  size_t count() {
    std::lock_guard lock(mutex);
    return pictures.size();
  }
  std::shared_ptr<const RecVideoInfo> last() {
    std::lock_guard lock(mutex);
    return pictures.empty() ? nullptr : pictures.back();
  }
};

class VideoPathTest : public ::testing::Test {
 protected:
  CallEvents ReceiverEvents() {
    CallEvents events;
    events.on_video_frame = [this](std::shared_ptr<const RecVideoInfo> info) {
      std::lock_guard lock(received_.mutex);
      received_.pictures.push_back(std::move(info));
    };
    events.wants_undecoded_video = [this] { return undecoded_.load(); };
    return events;
  }

  // A call that sends on `layer` within `limit`, and one whose member kSender receives it. Frames
  // on the way may be changed by `tamper`.
  void Connect(VideoSimulcastRes layer, PictureSize limit) {
    sender_ = std::make_unique<FakeCall>(false, CallEvents{});
    receiver_ = std::make_unique<FakeCall>(false, ReceiverEvents());
    receiver_->OnPeopleJoin(kSender);
    VoipVideoSender& video = *sender_->GetVideoSender(layer);
    video.set_size_limit(limit);
    video.set_published(true);
    video.set_subscribed(true);
    sender_->SetFrameSink([this](OutgoingVideoFrame frame) {
      {
        std::lock_guard lock(frames_mutex_);
        sent_.push_back(frame.data);
      }
      if (tamper_) tamper_(frame.data);
      receiver_->OnVideoPacket(frame.data, kSender, ++frame_id_, false);
    });
  }

  // Numbered pictures, 100 ms apart, until `count` have arrived.
  bool SendUntilReceived(int width, int height, size_t count,
                         PixelFormat format = PixelFormat::kI420) {
    return wait_until([&] {
      auto picture = std::make_shared<PicRegion>();
      picture->format = format;
      picture->width = width;
      picture->height = height;
      const std::vector<uint8_t> i420 = numbered_picture(width, height, next_number_);
      picture->data.assign(i420.begin(), i420.end());
      picture->time_ms = sender_->settings().start_time_ms + next_number_ * 100;
      ++next_number_;
      sender_->PushVideoFrame(picture);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return received_.count() >= count;
    });
  }

  // The number of the picture that the frame of `frame_id` was encoded from, by the capture time
  // in its head. An encode thread that falls behind may encode its newest picture twice, so two
  // frames can carry one number.
  std::optional<int> SentNumber(uint32_t frame_id) {
    std::lock_guard lock(frames_mutex_);
    if (frame_id == 0 || frame_id > sent_.size()) return std::nullopt;
    const auto head = VideoFrameHead::parse(sent_[frame_id - 1]);
    if (!head) return std::nullopt;
    return static_cast<int>(head->timestamp_ms / 100);
  }

  Received received_;
  std::atomic<bool> undecoded_ = false;
  std::atomic<uint32_t> frame_id_ = 0;
  std::function<void(Bytes&)> tamper_;
  // Frames that `tamper_` has seen. The encode thread may still hand on the last pictures once
  // the test's body has returned, so what it counts outlives the calls.
  std::atomic<int> tampered_ = 0;
  std::mutex frames_mutex_;
  std::vector<Bytes> sent_;
  int next_number_ = 1;
  // Destroyed in reverse: the sending call first, which feeds the receiving one, then the
  // threads, which run what the calls posted, and only then what they wrote to.
  CallThreads threads_;
  std::unique_ptr<FakeCall> receiver_;
  std::unique_ptr<FakeCall> sender_;
};

TEST_F(VideoPathTest, EachLayerArrivesScaledToItsLimitAndReadable) {
  struct Case {
    VideoSimulcastRes layer;
    PictureSize source, limit, expected;
  } cases[] = {
      {VideoSimulcastRes::kHigh, {640, 360}, {640, 360}, {640, 360}},
      {VideoSimulcastRes::kMid, {1280, 720}, {480, 270}, {480, 270}},
      {VideoSimulcastRes::kLow, {640, 360}, {320, 180}, {320, 180}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layer));
    Connect(c.layer, c.limit);
    ASSERT_TRUE(SendUntilReceived(c.source.width, c.source.height, 3));
    const auto picture = received_.last();
    EXPECT_EQ(picture->picture.format, PixelFormat::kI420);
    EXPECT_EQ(picture->picture.width, c.expected.width);
    EXPECT_EQ(picture->picture.height, c.expected.height);
    const auto number =
        read_picture_number(picture->picture.data, c.expected.width, c.expected.height);
    ASSERT_TRUE(number.has_value());
    EXPECT_GT(*number, 0);
    EXPECT_LT(*number, next_number_);
    EXPECT_EQ(picture->uid, kSender);
    sender_.reset();
    receiver_.reset();
    received_.pictures.clear();
  }
}

TEST_F(VideoPathTest, ReceiveStatisticsReportOnlySubscribedVideo) {
  Connect(VideoSimulcastRes::kHigh, {320, 180});
  ASSERT_TRUE(SendUntilReceived(320, 180, 5));
  const auto receiver = receiver_->GetVideoReceiver(kSender);
  VideoRecvSample sample;
  sample.network_kbps = 50'000;  // the bytes received so far, as the caller gives them
  EXPECT_FALSE(receiver->GetRecvStatInfo(sample, 1000));  // filled, but not subscribed
  EXPECT_GT(sample.decoded_fps, 0);
  EXPECT_EQ(sample.width, 320);
  EXPECT_EQ(sample.height, 180);
  EXPECT_EQ(sample.network_kbps, 400);  // 50,000 bytes in a second
  receiver->SetSubscribed(true, 0);
  EXPECT_EQ(receiver->subscribed_layer(), 0);
  ASSERT_TRUE(SendUntilReceived(320, 180, received_.count() + 2));
  VideoRecvSample next;
  next.network_kbps = 60'000;
  EXPECT_TRUE(receiver->GetRecvStatInfo(next, 2000));
  EXPECT_EQ(next.network_kbps, 40);
  receiver->SetSubscribed(false, 0);
  EXPECT_EQ(receiver->subscribed_layer(), -1);
}

TEST_F(VideoPathTest, RgbPicturesAreCroppedToTheAspect) {
  Connect(VideoSimulcastRes::kHigh, {640, 480});
  sender_->SetVideoFrameDestScaleType(PLAX_CROP_16_9);
  ASSERT_TRUE(wait_until([&] {
    auto picture = std::make_shared<PicRegion>();
    picture->format = PixelFormat::kRgb24;
    picture->width = 640;
    picture->height = 480;
    picture->data.resize(640 * 480 * 3);
    // Red above the middle band, blue in it, green below: only the band survives the cut.
    for (int row = 0; row < 480; ++row) {
      const int from_top = 479 - row;  // rows are stored bottom first
      const uint8_t blue = from_top >= 60 && from_top < 420 ? 255 : 0;
      const uint8_t red = from_top < 60 ? 255 : 0;
      for (int x = 0; x < 640; ++x) {
        uint8_t* pixel = &picture->data[(size_t(row) * 640 + x) * 3];
        pixel[0] = blue;
        pixel[1] = from_top >= 420 ? 255 : 0;
        pixel[2] = red;
      }
    }
    picture->time_ms = sender_->settings().start_time_ms + next_number_++ * 100;
    sender_->PushVideoFrame(picture);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return received_.count() >= 3;
  }));
  const auto picture = received_.last();
  ASSERT_EQ(picture->picture.width, 640);
  ASSERT_EQ(picture->picture.height, 360);
  // Blue everywhere: V well below and U well above the middle, in the first and last rows too.
  const I420Planes<const uint8_t> planes(picture->picture.data.data(), 640, 360);
  for (const int row : {2, 178}) {
    EXPECT_GT(planes.u[row * planes.uv_stride + 160], 200) << row;
    EXPECT_LT(planes.v[row * planes.uv_stride + 160], 140) << row;
  }
}

TEST_F(VideoPathTest, UndecodedFramesArriveAsTheSentPayload) {
  undecoded_ = true;
  Connect(VideoSimulcastRes::kHigh, {320, 180});
  ASSERT_TRUE(SendUntilReceived(320, 180, 3));
  const auto picture = received_.last();
  EXPECT_EQ(picture->picture.format, PixelFormat::kOpaque);
  EXPECT_EQ(picture->picture.width, 320);
  EXPECT_EQ(picture->picture.height, 180);
  // A recorder of pictures gets nothing: there is no picture, only H.264.
  std::atomic<int> raw = 0;
  std::atomic<int> h264 = 0;
  const auto remove = receiver_->GetVideoReceiver(kSender)->SetFrameCallback(
      [&](const PicRegion& region, MP4RecordType type) {
        if (type == MP4RecordType::kRawPictures) ++raw;
        if (type == MP4RecordType::kH264 && region.format == PixelFormat::kOpaque) ++h264;
      });
  ASSERT_TRUE(SendUntilReceived(320, 180, received_.count() + 2));
  remove();
  EXPECT_EQ(raw.load(), 0);
  EXPECT_GE(h264.load(), 2);
  std::lock_guard lock(frames_mutex_);
  bool found = false;
  for (const Bytes& frame : sent_) {
    const ByteView payload = ByteView(frame).subspan(VideoFrameHead::kSize);
    found |= std::equal(payload.begin(), payload.end(), picture->picture.data.begin(),
                        picture->picture.data.end());
  }
  EXPECT_TRUE(found);
}

TEST_F(VideoPathTest, ReceiverTurnsThePictureAsTheHeadSays) {
  for (const bool auto_rotate : {true, false}) {
    SCOPED_TRACE(auto_rotate);
    Connect(VideoSimulcastRes::kHigh, {320, 180});
    receiver_->SetAutoRotateRemoteVideo(auto_rotate);
    tamper_ = [](Bytes& frame) {
      auto head = VideoFrameHead::parse(frame);
      ASSERT_TRUE(head);
      head->rotation = 1;
      frame = head->wrap(ByteView(frame).subspan(head->payload_offset));
    };
    ASSERT_TRUE(SendUntilReceived(320, 180, 2));
    const auto picture = received_.last();
    EXPECT_EQ(picture->picture.width, auto_rotate ? 180 : 320);
    EXPECT_EQ(picture->picture.height, auto_rotate ? 320 : 180);
    EXPECT_EQ(picture->picture.data.size(), 320u * 180 * 3 / 2);
    sender_.reset();
    receiver_.reset();
    tamper_ = nullptr;
    received_.pictures.clear();
  }
}

TEST_F(VideoPathTest, HostileHeadsAreDroppedAndTheStreamGoesOn) {
  Connect(VideoSimulcastRes::kHigh, {320, 180});
  tamper_ = [this](Bytes& frame) {
    // The first frames are spoilt in turn; the rest pass.
    const int n = tampered_++;
    auto head = VideoFrameHead::parse(frame);
    if (n == 0) frame.resize(10);                   // shorter than any head
    if (n == 1) head->payload_offset = 0xFFFFFFF0;  // a head longer than the frame
    if (n == 1) frame = head->wrap({}), frame[0] = 0xF0, frame[1] = 0xFF;
    if (n == 2)
      head->width = 60000, head->height = 60000, frame = head->wrap(ByteView(frame).subspan(24));
    if (n == 3) frame.assign(frame.size(), 0xAB);  // no head that parses into a picture
  };
  ASSERT_TRUE(SendUntilReceived(320, 180, 2));
  EXPECT_GE(tampered_.load(), 5);
  EXPECT_EQ(received_.last()->picture.width, 320);
}

// A head that names a smaller picture than the stream's own: each frame still reaches the decoder
// once, so that the pictures predicted from it stay true to what was sent.
TEST_F(VideoPathTest, AHeadThatUnderstatesThePictureDoesNotSpoilTheStream) {
  Connect(VideoSimulcastRes::kHigh, {320, 180});
  tamper_ = [this](Bytes& frame) {
    const int n = tampered_++;
    if (n < 3 || n > 6) return;
    auto head = VideoFrameHead::parse(frame);
    ASSERT_TRUE(head);
    head->width = 64;
    head->height = 32;
    frame = head->wrap(ByteView(frame).subspan(head->payload_offset));
  };
  ASSERT_TRUE(SendUntilReceived(320, 180, 12));
  std::lock_guard lock(received_.mutex);
  double worst_db = 100;
  for (const auto& picture : received_.pictures) {
    ASSERT_EQ(picture->picture.width, 320);
    const auto number = read_picture_number(picture->picture.data, 320, 180);
    ASSERT_TRUE(number.has_value());
    worst_db =
        std::min(worst_db, psnr_db(picture->picture.data, numbered_picture(320, 180, *number)));
  }
  EXPECT_GT(worst_db, 28);
}

TEST_F(VideoPathTest, ShortHeadsOfOldPeersAreRead) {
  Connect(VideoSimulcastRes::kHigh, {320, 180});
  sender_->settings().video.long_frame_head = false;
  receiver_->settings().video.long_frame_head = false;
  ASSERT_TRUE(SendUntilReceived(320, 180, 2));
  EXPECT_EQ(received_.last()->picture.width, 320);
}

TEST_F(VideoPathTest, BlackListedVideoIsNotDecoded) {
  Connect(VideoSimulcastRes::kHigh, {320, 180});
  receiver_->SetMemberBlack(kSender, true, false);
  EXPECT_TRUE(receiver_->IsMemberBlack(kSender, false));
  for (int i = 0; i < 10; ++i) {
    auto picture = std::make_shared<PicRegion>();
    picture->format = PixelFormat::kI420;
    picture->width = 320;
    picture->height = 180;
    const auto data = numbered_picture(320, 180, i);
    picture->data.assign(data.begin(), data.end());
    picture->time_ms = sender_->settings().start_time_ms + (1000 + i) * 100;
    sender_->PushVideoFrame(picture);
  }
  // Whatever the encode thread made of the ten has reached the receiver, and whatever that gave
  // its decode thread has run there. A thread that refuses the task has nothing to run.
  const auto run_through = [](int thread) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    if (!ubrik::PostTask(thread, [ran] { *ran = true; })) *ran = true;
    return wait_until([&] { return ran->load(); });
  };
  ASSERT_TRUE(run_through(thread_id::kVideoEncodeFirst + layer_index(VideoSimulcastRes::kHigh)));
  ASSERT_TRUE(run_through(receiver_->GetVideoReceiver(kSender)->decode_thread()));
  EXPECT_EQ(received_.count(), 0u);
  // The list holds for a member that comes back.
  receiver_->OnPeopleLeave(kSender, LeaveType::kLogout);
  receiver_->OnPeopleJoin(kSender);
  EXPECT_TRUE(receiver_->GetVideoReceiver(kSender)->black());
  const size_t before = received_.count();
  receiver_->SetMemberBlack(kSender, false, false);
  ASSERT_TRUE(SendUntilReceived(320, 180, before + 2));
}

// The buffers of pictures that the application has let go serve the next decodes; a picture that
// is still held keeps what it showed, even past the end of its receiver.
TEST_F(VideoPathTest, AHeldPictureKeepsItsContentWhileLaterOnesAreDecoded) {
  Connect(VideoSimulcastRes::kHigh, {640, 360});
  ASSERT_TRUE(SendUntilReceived(640, 360, 4));
  std::shared_ptr<const RecVideoInfo> held;
  {
    std::lock_guard lock(received_.mutex);
    held = received_.pictures.back();
    received_.pictures.clear();
  }
  const auto held_number = read_picture_number(held->picture.data, 640, 360);
  ASSERT_TRUE(held_number.has_value());
  ASSERT_TRUE(SendUntilReceived(640, 360, 6));
  EXPECT_EQ(read_picture_number(held->picture.data, 640, 360), held_number);
  std::vector<std::shared_ptr<const RecVideoInfo>> later;
  {
    std::lock_guard lock(received_.mutex);
    later = received_.pictures;
  }
  // Each shows the picture of its own frame, so no two pictures that are held share memory.
  int last = *held_number;
  for (const auto& picture : later) {
    const auto number = read_picture_number(picture->picture.data, 640, 360);
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(number, SentNumber(picture->frame_id)) << "frame " << picture->frame_id;
    EXPECT_GE(*number, last);
    last = *number;
  }
  EXPECT_GT(last, *held_number);
  later.clear();
  sender_.reset();
  receiver_.reset();
  held.reset();
}

// A member that leaves while its frames are decoded on another thread.
TEST_F(VideoPathTest, MemberLeavesInMidDecode) {
  Connect(VideoSimulcastRes::kHigh, {640, 360});
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> stop = false;
    std::thread feeder([&] {
      int n = 0;
      while (!stop) {
        auto picture = std::make_shared<PicRegion>();
        picture->format = PixelFormat::kI420;
        picture->width = 640;
        picture->height = 360;
        const auto data = numbered_picture(640, 360, n);
        picture->data.assign(data.begin(), data.end());
        picture->time_ms = sender_->settings().start_time_ms + (round * 1000 + n++) * 100;
        sender_->PushVideoFrame(picture);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const size_t before = received_.count();
    ASSERT_TRUE(wait_until([&] { return received_.count() > before; }));
    receiver_->OnPeopleLeave(kSender, LeaveType::kLogout);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    receiver_->OnPeopleJoin(kSender);
    stop = true;
    feeder.join();
  }
  sender_.reset();
  receiver_.reset();  // With frames still queued for decoding.
}

}  // namespace
}  // namespace plax::test
