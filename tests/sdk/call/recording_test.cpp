// A call's MP4 recordings of a member and of the local user, and its statistics cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "sdk/call/call_fixture.h"
#include "support/media/media_file.h"
#include "support/media/test_picture.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

// Joins two fake calls back to back and checks the files and statistics they produce. Pictures
// pushed into the sender come out of its frame sink and enter the receiver as video packets of one
// member, while the received sound is pulled at the same pace. Start, close and statistics events
// arrive on other threads and are kept in lists under a mutex, so tests wait for them. The
// recording tests call Connect, start a recording, run the media, end it by a leave or by
// destroying the call, and probe the file after its close event.
constexpr uint64_t kMember = 7;

class RecordingTest : public ::testing::Test {
 protected:
  // Both calls get these callbacks and so report into the same lists; the tests tell them apart by
  // recording in one call at a time.
  CallEvents Events() {
    CallEvents events;
    events.on_mp4_start = [this](const VoipClientMp4StatusInfo& info) {
      std::lock_guard lock(mutex_);
      starts_.push_back(info);
    };
    events.on_mp4_close = [this](const VoipClientMp4StatusInfo& info) {
      std::lock_guard lock(mutex_);
      closes_.push_back(info);
    };
    events.on_static_info = [this](const VoipStaticInfo& info) {
      std::lock_guard lock(mutex_);
      statics_.push_back(info);
    };
    return events;
  }

  void Connect() {
    sender_ = std::make_unique<FakeCall>(false, Events());
    receiver_ = std::make_unique<FakeCall>(false, Events());
    // The account is known before the member joins; the close event is later expected to carry it.
    receiver_->SetMemberAccounts({{kMember, "seven"}});
    receiver_->OnPeopleJoin(kMember);
    receiver_->OnAudioPacket(kMember, 1, 100, 2, 4, 8, 3000);
    receiver_->member_values[kMember] = 6000;
    VoipVideoSender& video = *sender_->GetVideoSender(VideoSimulcastRes::kHigh);
    video.set_size_limit({320, 180});
    // Set by hand, in place of the publish result and the remote subscription that would otherwise
    // set them.
    video.set_published(true);
    video.set_subscribed(true);
    // The sink uses the receiver, so the sender has to go first. The member order and the explicit
    // resets both see to that. Frame ids start at 1 and run on across repeated Connects.
    sender_->SetFrameSink([this](OutgoingVideoFrame frame) {
      receiver_->OnVideoPacket(frame.data, kMember, ++frame_id_, false);
    });
  }

  // Two seconds of pictures and of pulls of the received sound.
  void RunMedia() {
    // 200 rounds with a sleep of 10 ms take at least two seconds.
    for (int n = 0; n < 200; ++n) {
      auto picture = std::make_shared<PicRegion>();
      picture->format = PixelFormat::kI420;
      picture->width = 320;
      picture->height = 180;
      const auto data = numbered_picture(320, 180, n);
      picture->data.assign(data.begin(), data.end());
      picture->time_ms = time_ms_ftime();
      sender_->PushVideoFrame(picture);
      receiver_->GetAudioPlayData();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  TempFolder folder_;
  std::atomic<uint32_t> frame_id_ = 0;
  std::mutex mutex_;
  std::vector<VoipClientMp4StatusInfo> starts_;
  std::vector<VoipClientMp4StatusInfo> closes_;
  std::vector<VoipStaticInfo> statics_;
  // Destroyed in reverse: the calls, the threads that run their events, then the rest.
  CallThreads threads_;
  std::unique_ptr<FakeCall> receiver_;
  std::unique_ptr<FakeCall> sender_;
};

TEST_F(RecordingTest, MemberFilesPlayAndCloseWhenTheMemberLeaves) {
  for (const bool recode : {true, false}) {
    SCOPED_TRACE(recode);
    Connect();
    const std::string path = (folder_ / (recode ? "recoded.mp4" : "h264.mp4")).string();
    EXPECT_FALSE(receiver_->StartMP4Record(99, path, {}));  // not a member
    ASSERT_TRUE(receiver_->StartMP4Record(kMember, path, {false, recode, 320, 180}));
    // Refused because this member is already being recorded.
    EXPECT_FALSE(receiver_->StartMP4Record(kMember, path, {}));
    EXPECT_TRUE(receiver_->IsMP4Recording(kMember));
    RunMedia();
    // There is no explicit stop: the leave itself has to end the recording and lead to the close
    // event.
    receiver_->OnPeopleLeave(kMember, LeaveType::kLogout);
    EXPECT_FALSE(receiver_->IsMP4Recording(kMember));
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(mutex_);
      return closes_.size() == 1;
    }));
    {
      // The block releases the mutex before the calls are destroyed below, since their events lock
      // it too. The lists are emptied so that the next round can again wait for exactly one close.
      std::lock_guard lock(mutex_);
      ASSERT_EQ(starts_.size(), 1u);
      EXPECT_EQ(closes_[0].uid, kMember);
      EXPECT_EQ(closes_[0].account, "seven");
      EXPECT_EQ(closes_[0].file, path);
      EXPECT_EQ(closes_[0].code, PLAX_RECORD_CLOSED);
      // Well below the two seconds of media, which leaves room for a slow start of the recording.
      EXPECT_GT(closes_[0].time_ms, 500);
      starts_.clear();
      closes_.clear();
    }
    const ProbedFile probed = probe_media(path);
    ASSERT_TRUE(probed.video);
    EXPECT_EQ(probed.video->codec, "h264");
    EXPECT_EQ(probed.video->width, 320);
    EXPECT_GT(probed.video->frames, 10);
    ASSERT_TRUE(probed.audio);
    EXPECT_EQ(probed.audio->codec, "aac");
    EXPECT_TRUE(probed.complaints.empty()) << probed.complaints;
    sender_.reset();
    receiver_.reset();
  }
}

TEST_F(RecordingTest, LocalFileIsClosedWithTheCall) {
  Connect();
  const std::string path = (folder_ / "local.mp4").string();
  // Here 0 stands for the local user.
  ASSERT_TRUE(sender_->StartMP4Record(0, path, {true, true, 320, 180}));
  RunMedia();
  sender_.reset();  // A call that ends closes its recordings, and says so.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex_);
    return closes_.size() == 1;
  }));
  const ProbedFile probed = probe_media(path);
  ASSERT_TRUE(probed.video);
  EXPECT_GT(probed.video->frames, 10);
  EXPECT_TRUE(probed.complaints.empty()) << probed.complaints;
}

TEST_F(RecordingTest, StatisticsCountWhatWasSent) {
  Connect();
  // The counters are filled in by hand and no media runs, so the expected figures can be worked
  // out exactly.
  LayerCounters& layer = receiver_->totals().layers[0];
  layer.frames_sent = 30;
  layer.bits_sent = 30 * 8000;
  layer.last_width = 320;
  layer.last_height = 180;
  receiver_->totals().audio_frames = 100;
  receiver_->totals().audio_bytes = 8000;
  const int64_t now = time_ms_ftime();
  receiver_->RunStatisticsCycle(now);  // the first counts as two seconds
  // Assigned as the second cycle's own count. Taken over two seconds it gives 5 frames a second;
  // over the 11 seconds that passed it would give less than one.
  layer.frames_sent = 10;
  receiver_->RunStatisticsCycle(now + 11'000);  // so does one after a stall
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex_);
    return statics_.size() == 2;
  }));
  std::lock_guard lock(mutex_);
  const VoipStaticInfo& first = statics_[0];
  ASSERT_EQ(first.layers.count(VideoSimulcastRes::kHigh), 1u);
  const auto& high = first.layers.at(VideoSimulcastRes::kHigh);
  // With a period of two seconds, 30 frames make 15 a second and 240,000 bits make 120 kbit/s. For
  // the audio, 100 frames make 50 a second and 8000 bytes make 64,000 bits, or 32 kbit/s.
  EXPECT_EQ(high.sent_fps, 15);
  EXPECT_EQ(high.sent_kbps, 120);
  EXPECT_EQ(high.width, 320);
  // Integer division, so 1000 / 65 gives 15.
  EXPECT_EQ(high.target_fps, 1000 / 65);
  EXPECT_EQ(first.audio_fps, 50);
  EXPECT_EQ(first.audio_sent_kbps, 32);
  EXPECT_EQ(statics_[1].layers.at(VideoSimulcastRes::kHigh).sent_fps, 5);
  // The fake call guards its samples with a mutex of its own, separate from the fixture's.
  std::lock_guard samples(receiver_->mutex_);
  ASSERT_EQ(receiver_->samples.size(), 2u);
  EXPECT_EQ(receiver_->samples[0].period_ms, 2000);
  ASSERT_EQ(receiver_->samples[0].net.size(), 1u);
  EXPECT_EQ(receiver_->samples[0].net[0].uid, kMember);
}

}  // namespace
}  // namespace plax::test
