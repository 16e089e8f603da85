// A sender, a link and the receive buffer together, in virtual time.
#include <gmock/gmock.h>

#include <random>
#include <thread>

#include "engine/video/video_jitter_buffer_manager.h"
#include "test_frames.h"

namespace plax {
namespace {

using test::kUid;
using testing::ElementsAre;

// Captures fall on multiples of this, so the frame captured at time t has id t / 40 + 1: the one
// at 1000 ms is frame 26.
constexpr int64_t kFrameMs = 40;
constexpr int64_t kLost = -1;

// Each captured frame gets a transit time, waits in in_flight_ until due and goes through the
// manager, which hands it to show(). Requests come back through on_request() and shape the next
// capture. The manager's clock is now_ms_, so tests change conditions between calls to
// run_until().
class PlaybackTest : public testing::Test {
 protected:
  struct Shown {
    uint64_t id;
    int64_t at_ms;
    int64_t waited_ms;
    int64_t age_ms;  // since capture
  };

  PlaybackTest() {
    buffer_ = manager_.add_jitterbuffer(
        {.uid = kUid, .ssrc = test::kSsrc, .stuck_threshold_ms = 500},
        {.send_app_data = [this](const std::string& text, uint64_t) { on_request(text); },
         .audio = {[this](uint64_t) { return audio_timestamp(); }},
         .on_frame = [this](const UnpackedVideoFrame& frame) { show(frame); },
         .on_buffer_delay = [this](uint32_t mean_ms) { buffer_delay_ms_ = mean_ms; }});
  }

  // end_ms is exclusive: run_until(1000) stops before the capture at 1000 ms, so a transit_ms_ set
  // afterwards already applies to that frame. Capture precedes the tick, so a request raised in a
  // tick can only affect a later capture.
  void run_until(int64_t end_ms) {
    for (; now_ms_ < end_ms; ++now_ms_) {
      if (now_ms_ % kFrameMs == 0) capture();
      while (!in_flight_.empty() && in_flight_.begin()->first <= now_ms_)
        manager_.input_packet(in_flight_.extract(in_flight_.begin()).mapped());
      if (now_ms_ % 10 == 0) manager_.pull_frames();
    }
  }

  // Silence after the last shown frame isn't counted, and fewer than two frames give 0.
  int64_t longest_gap_ms() const {
    int64_t longest = 0;
    for (size_t i = 1; i < shown_.size(); ++i)
      longest = std::max(longest, shown_[i].at_ms - shown_[i - 1].at_ms);
    return longest;
  }

  int64_t now_ms_ = 0;
  PlaxVideoJitterBufferManager manager_{[this] { return now_ms_ * 1000; }};
  PlaxVideoJitterBufferManager::Buffer buffer_;

  // Called once per frame, at its capture, so a lambda that reads now_ms_ sees the capture time.
  std::function<int64_t()> transit_ms_ = [] { return 23; };
  uint64_t first_timestamp_ms_ = 1000;
  std::optional<int64_t> audio_age_ms_;
  bool sender_answers_ = true;

  std::vector<Shown> shown_;
  std::vector<std::pair<int64_t, std::string>> requests_;
  int64_t buffer_delay_ms_ = -1;

 private:
  uint32_t timestamp_at(int64_t time_ms) const {
    return static_cast<uint32_t>(first_timestamp_ms_ + time_ms);
  }
  int64_t audio_timestamp() const {
    return audio_age_ms_ ? timestamp_at(now_ms_ - *audio_age_ms_) : 0;
  }

  void capture() {
    // Several requests between two captures yield one key frame. The wish is used up even if that
    // frame is then lost, so another request is needed.
    const bool key = std::exchange(key_wanted_, false);
    gop_index_ += key;
    const auto frame =
        test::video_frame(now_ms_ / kFrameMs + 1, timestamp_at(now_ms_), 0, key, gop_index_);
    if (const int64_t transit = transit_ms_(); transit != kLost)
      in_flight_.emplace(now_ms_ + transit, frame);
  }

  void on_request(const std::string& text) {
    requests_.emplace_back(now_ms_, text);
    key_wanted_ |= sender_answers_;
  }

  // Checks what a decoder would.
  void show(const UnpackedVideoFrame& frame) {
    // Ids start at 1, leaving 0 to mean nothing shown yet, when only a key frame passes. Tests
    // that trim shown_ in mid-stream therefore keep its last entry.
    const uint64_t previous_id = shown_.empty() ? 0 : shown_.back().id;
    EXPECT_GT(frame.frame_id, previous_id);
    EXPECT_TRUE(frame.is_key() || (previous_id && frame.frame_id == previous_id + 1));
    EXPECT_EQ(frame.payload.back(), static_cast<uint8_t>(frame.frame_id));
    shown_.push_back({frame.frame_id, now_ms_, now_ms_ - frame.recv_ms,
                      timestamp_difference(timestamp_at(now_ms_), frame.head.timestamp_ms)});
  }

  // Keyed by arrival time, so a later frame with a shorter transit overtakes an earlier one.
  std::multimap<int64_t, ReceivedVideoFrame> in_flight_;
  bool key_wanted_ = true;
  uint8_t gop_index_ = 0;
};

TEST_F(PlaybackTest, SettlesUnder50MsAndDrainsAfterABurst) {
  run_until(10'000);
  EXPECT_THAT(buffer_delay_ms_, testing::AllOf(testing::Ge(0), testing::Lt(50)));
  EXPECT_EQ(buffer_->stuck_report().stalls.high_level_percent, 0);
  RecordProperty("clean_ms", buffer_delay_ms_);

  // Frames captured from 10,000 to 10,960 ms all arrive at 11,000: the first takes 1000 ms, the
  // last 40. That is 25 frames at once, after which transit is 23 ms again.
  transit_ms_ = [this] { return std::max<int64_t>(23, 11'000 - now_ms_); };
  run_until(11'600);
  EXPECT_GT(shown_.back().waited_ms, 400);
  run_until(20'000);
  EXPECT_LT(buffer_delay_ms_, 50);
  RecordProperty("after_burst_ms", buffer_delay_ms_);
  EXPECT_EQ(shown_.size(), shown_.back().id) << "no frame skipped";
  EXPECT_TRUE(requests_.empty());
}

TEST_F(PlaybackTest, SmoothsJitterAndReorderingWithoutLosingAFrame) {
  buffer_->set_nack_enabled(true);
  // A steady start gets key frame 1 in before the predicted frames that depend on it; with random
  // transit one of those could come first and cause a request.
  run_until(200);
  transit_ms_ = [random = std::mt19937(3)]() mutable { return 20 + random() % 150; };
  run_until(60'000);
  EXPECT_GT(shown_.size(), 1490u);
  EXPECT_EQ(shown_.size(), shown_.back().id);
  EXPECT_LT(buffer_delay_ms_, 250);
  EXPECT_TRUE(requests_.empty());
}

TEST_F(PlaybackTest, StaysDecodableUnderLoss) {
  transit_ms_ = [random = std::mt19937(4)]() mutable -> int64_t {
    return random() % 20 == 0 ? kLost : 20 + random() % 80;
  };
  run_until(60'000);
  EXPECT_GT(shown_.size(), 1000u);
  EXPECT_LT(longest_gap_ms(), 600);
}

TEST_F(PlaybackTest, AnUnrepairedGapIsRequestedReportedAndEndsAtAKeyFrame) {
  sender_answers_ = false;
  transit_ms_ = [this] { return now_ms_ == 1000 ? kLost : 23; };
  run_until(5000);
  // The lost frame is number 26, and every later one is predicted, so nothing after 25 can be
  // decoded.
  EXPECT_EQ(shown_.back().id, 25u);
  ASSERT_THAT(requests_.size(), testing::AllOf(testing::Ge(25u), testing::Le(45u)));
  // The ssrc is 0xF0000004, above the signed 32-bit range, so this also checks that it is printed
  // as unsigned.
  EXPECT_EQ(requests_[0].second, R"({ "c" : 1, "v" : { "serial" :1, "ssrc" :4026531844} })");
  for (size_t i = 1; i < requests_.size(); ++i)
    EXPECT_GE(requests_[i].first - requests_[i - 1].first, 30);
  const auto report = buffer_->stuck_report();
  EXPECT_GE(report.stalls.high_level_percent, 95);
  EXPECT_EQ(report.stalls.times, 4u);
  EXPECT_EQ(report.key_frame_requests, std::ssize(requests_));

  sender_answers_ = true;
  run_until(5400);
  ASSERT_GT(shown_.size(), 27u);
  // Index 25 is the first frame after the gap. Frame 126 is captured at 5000 ms, so a key frame
  // sent in answer can't have an id of 125 or less.
  EXPECT_GT(shown_[25].id, 125u);
  EXPECT_GT(buffer_->stuck_report().output_interval.max_ms, 4000);
  const size_t requests = requests_.size();
  run_until(10'000);
  EXPECT_EQ(requests_.size(), requests);
  EXPECT_EQ(buffer_->stuck_report().stalls.times, 0u);
  run_until(11'000);
  const auto intervals = buffer_->stuck_report().output_interval;
  EXPECT_GE(intervals.min_ms, 30);
  EXPECT_LE(intervals.max_ms, 60);
}

// The frames after a lost one wait for its resend; a key frame whose fragments still come holds
// back the request that a second of silence would send, until it has heard nothing for a second.
TEST_F(PlaybackTest, AKeyFrameStillArrivingHoldsTheRequestForASilence) {
  buffer_->set_nack_enabled(true);
  sender_answers_ = false;
  transit_ms_ = [this] { return now_ms_ == 1000 ? kLost : 23; };
  run_until(1500);
  // Fragments are noted from 1500 to 2900 ms, every 100 ms. The second of silence after the last
  // one ends at 3900, hence the checks at 3890 and 4100.
  for (int64_t fragment_ms = 1500; fragment_ms < 3000; fragment_ms += 100) {
    manager_.note_key_fragment(kUid, 200);
    run_until(fragment_ms + 100);
  }
  run_until(3890);
  EXPECT_EQ(shown_.back().id, 25u);
  EXPECT_TRUE(requests_.empty());
  run_until(4100);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_GE(requests_[0].first, 3900);
}

TEST_F(PlaybackTest, EarlyVideoIsHeldBackForTheAudioAfterTheHold) {
  run_until(2000);
  // Audio 400 ms older than the picture means the video runs early. It must still be about that
  // far ahead at 5000 ms, when the start-up hold ends.
  audio_age_ms_ = shown_.back().age_ms + 400;
  run_until(5000);
  EXPECT_GE(*audio_age_ms_ - shown_.back().age_ms, 390);
  run_until(7000);
  shown_.erase(shown_.begin(), shown_.end() - 1);
  run_until(30'000);
  int64_t total_ms = 0, worst_ms = 0;
  for (const Shown& frame : shown_) {
    total_ms += *audio_age_ms_ - frame.age_ms;
    worst_ms = std::max(worst_ms, *audio_age_ms_ - frame.age_ms);
  }
  RecordProperty("mean_offset_ms", total_ms / std::ssize(shown_));
  RecordProperty("worst_offset_ms", worst_ms);
  EXPECT_LE(total_ms / std::ssize(shown_), 200);
  EXPECT_LE(worst_ms, 200 + kFrameMs) << "corrections start only beyond 200 ms";
  EXPECT_GT(buffer_->get_statistics().decelerate_video.total(), 0u);
}

TEST_F(PlaybackTest, SynchronisationCanBeTurnedOff) {
  manager_.enable_av_sync(false);
  // With synchronisation on, the video would be slowed until within 200 ms of this audio, an age
  // of about 250 ms.
  audio_age_ms_ = 450;
  run_until(10'000);
  EXPECT_LT(shown_.back().age_ms, 100);
}

TEST_F(PlaybackTest, TimeStampsWrapWithoutAStall) {
  // Video timestamps wrap at 8000 ms, and the audio, 100 ms older, at 8100; in between only one of
  // them has wrapped.
  first_timestamp_ms_ = (1ull << 32) - 8000;
  audio_age_ms_ = 100;
  run_until(1000);
  shown_.erase(shown_.begin(), shown_.end() - 1);
  run_until(16'000);
  EXPECT_LE(longest_gap_ms(), 60);
  EXPECT_LT(buffer_delay_ms_, 50);
  EXPECT_LE(buffer_->get_statistics().max_video_ahead_ms, 100u);
}

TEST_F(PlaybackTest, MalformedFramesAreCountedAndDropped) {
  auto frame = test::video_frame(1, 0, 0, true);
  // The sizes fall, so each resize cuts the same frame shorter. Three of the four count as unpack
  // failures, yet none is inserted.
  for (const size_t size : {24, 23, 3, 0}) {
    frame.payload.resize(size);
    manager_.input_packet(frame);
  }
  manager_.pull_frames();
  const auto report = buffer_->stuck_report();
  EXPECT_EQ(report.unpack_failures, 3);
  EXPECT_EQ(report.frames_inserted, 0);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(PlaybackTest, AFlippedToggleStartsANewStream) {
  run_until(1000);
  shown_.clear();
  // The old stream was also in group 1 and has shown higher ids, so only the toggle tells these
  // frames from late ones.
  manager_.input_packet(test::video_frame(1, 0, 0, true, 1, true));
  manager_.input_packet(test::video_frame(2, 40, 0, false, 1, true));
  // Ticking without run_until() keeps captures and frames still in flight from the old stream out
  // of the new one.
  for (; now_ms_ < 1300; now_ms_ += 10) manager_.pull_frames();
  EXPECT_EQ(shown_.size(), 2u);
  EXPECT_EQ(buffer_->stuck_report().frames_inserted, 2);
  EXPECT_EQ(buffer_->get_newest_frame_id(), 2u);
}

TEST_F(PlaybackTest, DisabledItReportsMinusOneAndThenRestartsFromAKeyFrame) {
  run_until(1000);
  buffer_->enable(false);
  const size_t shown = shown_.size();
  buffer_->mark_key_frame_request();
  run_until(2000);
  EXPECT_EQ(shown_.size(), shown);
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(buffer_->stuck_report().frames_inserted, -1);
  EXPECT_EQ(buffer_->stuck_report().output_interval.max_ms, -1);

  buffer_->enable(true);
  // The sender is in the middle of a group, so its predicted frames are no use until a request
  // brings a key frame.
  run_until(2500);
  EXPECT_FALSE(requests_.empty());
  EXPECT_GT(shown_.size(), shown);
}

TEST(VideoJitterBufferManager, KeepsOneBufferPerMemberAndTicksThemInOrder) {
  PlaxVideoJitterBufferManager manager;
  std::vector<uint64_t> order;
  const VideoJitterCallbacks callbacks{.on_frame = [&](const UnpackedVideoFrame& frame) {
    order.push_back(frame.uid);
    // Removing the buffer from inside its own callback must not upset the rest of the tick.
    manager.remove(frame.uid);
  }};
  auto frame = test::video_frame(1, 0, 0, true);
  for (const uint64_t uid : {3, 1, 4, 2}) {
    manager.add_jitterbuffer({.uid = frame.uid = uid}, callbacks);
    manager.input_packet(frame);
  }
  // Adding member 4 again replaces its buffer along with the frame waiting there, so 4 is missing
  // from the expected order.
  manager.add_jitterbuffer({.uid = 4}, callbacks);
  frame.uid = 9;
  manager.input_packet(frame);
  manager.pull_frames();
  EXPECT_THAT(order, ElementsAre(1, 2, 3));
  EXPECT_EQ(manager.find(9), nullptr);
}

TEST(VideoJitterBufferManager, TakesFramesTicksAndReportsOnDifferentThreads) {
  std::atomic<int64_t> time_us = 0;
  PlaxVideoJitterBufferManager manager([&] { return time_us.load(); });
  // Not atomic, so on_frame has to run on the thread that calls pull_frames().
  uint64_t last_id = 0;
  const auto buffer =
      manager.add_jitterbuffer({.uid = kUid}, {.on_frame = [&](const UnpackedVideoFrame& frame) {
                                 EXPECT_GT(frame.frame_id, std::exchange(last_id, frame.frame_id));
                               }});
  // Declared after all that it uses, so it joins before any of that is destroyed. Only key frames
  // are sent, so a dropped one can't keep the loop below from reaching frame 1000.
  const std::jthread receiver([&] {
    for (int id = 1; id <= 1000; ++id) {
      manager.input_packet(test::video_frame(id, id * kFrameMs, 0, true));
      manager.set_arq_jitter_delay(kUid, id);
      buffer->stuck_report();
    }
  });
  while (last_id < 1000) {
    time_us += 10'000;
    manager.pull_frames();
  }
}

}  // namespace
}  // namespace plax
