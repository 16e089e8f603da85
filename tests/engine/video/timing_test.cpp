/*
 * Checks the parts that decide when a frame is shown, each driven directly with made-up times
 * instead of a real clock. The interval from the jitter estimate is tested alone and through the
 * pacer, then its correction towards the audio. The remaining tests cover stall statistics,
 * round-trip filtering and the target delay learned from a simulated link. Most are tables of
 * inputs with exact expected values, so a changed constant shows up as a failed row.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/video/playback_monitor.h"
#include "engine/video/render_pacer.h"
#include "test_frames.h"

namespace plax {
namespace {

using test::video_frame;

TEST(VideoJitter, IntervalFollowsFrameRateBacklogAndUncertainty) {
  const struct {
    int frame_ms, buffered_ms, arq_ms;
    uint32_t os_type;
    int expected_ms;
  } cases[] = {
      {40, 0, 0, 1, 48},     {10, 0, 0, 1, 48},     {300, 0, 0, 1, 240}, {40, 80, 0, 1, 38},
      {40, 120, 0, 1, 36},   {40, 240, 0, 1, 32},   {40, 440, 0, 1, 28}, {40, 160, 500, 1, 48},
      {40, 200, 500, 1, 38}, {40, 80, -5, 1, 38},   {40, 40, 30, 4, 48}, {40, 80, 30, 4, 32},
      {40, 160, 30, 4, 20},  {40, 160, 120, 4, 38},
  };
  for (const auto& c : cases) {
    VideoJitter jitter(1, c.os_type);
    jitter.set_arq_delay(c.arq_ms);
    const auto frame = [&](int id) { return video_frame(id, id * c.frame_ms, id * c.frame_ms); };
    // Two frames more than the backlog go in and two come out: for 80 ms of 40 ms frames, four go
    // in and two stay buffered. Both outputs happen at 9000, so no lateness enters the result.
    for (int id = 1; id <= 2 + c.buffered_ms / c.frame_ms; ++id) jitter.on_input_frame(frame(id));
    jitter.on_output_frame(frame(1), 9000);
    EXPECT_EQ(jitter.on_output_frame(frame(2), 9000), c.expected_ms)
        << c.frame_ms << ' ' << c.buffered_ms << ' ' << c.arq_ms << ' ' << c.os_type;
  }
}

TEST(VideoJitter, ALateTickShortensTheNextInterval) {
  VideoJitter jitter(1, 1);
  jitter.on_input_frame(video_frame(1, 40, 40));
  const auto frame = video_frame(2, 80, 80);
  jitter.on_input_frame(frame);
  EXPECT_EQ(jitter.on_output_frame(frame, 100), 48);
  // The next frame was due at 100 + 48 = 148, so a tick at 163 is 15 ms late and the interval
  // shrinks to 48 - 15 = 33. The tick at 900 is some 700 ms late, and the interval stops at 20.
  EXPECT_EQ(jitter.on_output_frame(frame, 163), 33);
  EXPECT_EQ(jitter.on_output_frame(frame, 900), 20);
}

TEST(RenderPacer, HurriesOnlyCurrentPeersOnACalmLinkAndOldFrames) {
  const struct {
    uint32_t version;
    int audio_frame_ms, arq_ms, waited_ms, expected_ms;
  } cases[] = {{54, 20, 10, 0, 38},
               {48, 20, 10, 0, 48},
               {54, 60, 10, 0, 48},
               {54, 20, 40, 0, 48},
               {54, 20, 10, 700, 0}};
  for (const auto& c : cases) {
    RenderPacer pacer(1, 1, {});
    pacer.set_peer_protocol_version(c.version);
    pacer.set_audio_frame_ms(c.audio_frame_ms);
    pacer.set_arq_delay(c.arq_ms);
    EXPECT_FALSE(pacer.due(5000));
    const auto first = video_frame(1, 0, 1000 - c.waited_ms);
    pacer.on_input_frame(first);
    pacer.on_input_frame(video_frame(2, 40, first.recv_ms + 40));
    // The read time is in microseconds while due() takes milliseconds, so this read is at 1000 ms
    // and the next frame is due exactly expected_ms later.
    pacer.on_read(&first, 1'000'000);
    EXPECT_FALSE(pacer.due(999 + c.expected_ms)) << c.expected_ms;
    EXPECT_TRUE(pacer.due(1000 + c.expected_ms)) << c.expected_ms;
  }
}

class AVSynchronizerTest : public testing::Test {
 protected:
  // A call without a frame at time 0 starts the start-up hold, which covers 4999 but no longer
  // 5000.
  AVSynchronizerTest() { synchronizer_.sync(nullptr, 40, 0); }

  // A positive lag puts the video behind the audio, a negative one ahead of it. The audio clock
  // moves on first; a step of 0 makes it stand still.
  int64_t sync(int64_t video_lag_ms, int64_t now_ms, int64_t audio_step_ms = 20) {
    audio_ms_ += audio_step_ms;
    const auto frame = video_frame(1, audio_ms_ - video_lag_ms, 0);
    return synchronizer_.sync(&frame, 40, now_ms);
  }

  int64_t audio_ms_ = 100'000;
  // Tests change audio_ after construction and expect synchronizer_ to follow, so it must be
  // declared first and outlive it.
  AudioPlayoutQueries audio_{[this](uint64_t) { return static_cast<uint32_t>(audio_ms_); }};
  AVSynchronizer synchronizer_{1, audio_};
};

TEST_F(AVSynchronizerTest, CorrectsByTheSizeOfTheOffsetAlsoAcrossAWrap) {
  const std::pair<int, int> cases[] = {{200, 40},     {-200, 40}, {250, 36},  {400, 30},
                                       {700, 10},     {-250, 60}, {-400, 80}, {-700, 500},
                                       {-1001, 1000}, {5001, 40}};
  EXPECT_EQ(sync(700, 4999), 40) << "start-up hold";
  // The second start is 16 ms below 2^32, so video that is ahead has wrapped while the audio
  // hasn't; the third is 16 ms past it, so video that lags hasn't wrapped yet.
  for (const int64_t audio_ms : {100'000L, 0xFFFFFFF0L, 0x100000010L}) {
    for (const auto& [lag_ms, interval_ms] : cases) {
      audio_ms_ = audio_ms;
      // The audio time is reset for each case, so a fixed step would repeat it and look like
      // stalled audio. This step varies from 2 to 14.
      EXPECT_EQ(sync(lag_ms, 5000, lag_ms % 7 + 8), interval_ms) << lag_ms << " at " << audio_ms;
    }
  }
  const auto statistics = synchronizer_.take_statistics();
  EXPECT_EQ(statistics.max_audio_ahead_ms, 5001u);
  EXPECT_EQ(statistics.max_video_ahead_ms, 1001u);
  // Three rounds of the cases 250 and 400 make 6, and of 700 make 3. The offset of 5001 raises the
  // maximum but isn't corrected or counted, nor is the call during the hold.
  EXPECT_EQ(statistics.accelerate_video.up_to_500_ms, 6u);
  EXPECT_EQ(statistics.accelerate_video.above_500_ms, 3u);
  EXPECT_EQ(statistics.decelerate_video.above_1000_ms, 3u);
  EXPECT_EQ(synchronizer_.take_statistics().accelerate_video.total(), 0u);
}

TEST_F(AVSynchronizerTest, GivesUpUntilTheDirectionFlips) {
  EXPECT_EQ(sync(700, 5000), 10);
  EXPECT_EQ(sync(700, 10'001), 10);
  // After more than five seconds of correcting one way without success, the interval is left
  // alone. An offset the other way is corrected at once and also clears the way for the first
  // direction again.
  EXPECT_EQ(sync(700, 10'040), 40);
  EXPECT_EQ(sync(-400, 10'080), 80);
  EXPECT_EQ(sync(700, 10'120), 10);
}

TEST_F(AVSynchronizerTest, PausesWhileTheAudioIsStalledHeldOrAbsent) {
  // Five calls with the audio standing still are still corrected; the sixth is not, until the
  // audio moves again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sync(700, 5000, 0), 10);
  EXPECT_EQ(sync(700, 5000, 0), 40);
  EXPECT_EQ(sync(700, 5000), 10);
  audio_.holds_delay = [](uint64_t) { return true; };
  EXPECT_EQ(sync(700, 5000), 40);
  audio_ = {};
  EXPECT_EQ(sync(700, 5000), 40);
}

TEST(PlaybackMonitor, ClassifiesGaps) {
  const struct {
    int gap_ms, threshold_ms, low_percent, high_percent;
    uint32_t times;
  } cases[] = {
      {199, 500, 0, 0, 0}, {200, 500, 100, 0, 0}, {500, 500, 0, 80, 4}, {500, 0, 0, 80, 0}};
  for (const auto& c : cases) {
    VideoJitterStatInfo stats;
    PlaybackMonitor monitor(1, c.threshold_ms, stats);
    for (int64_t now_ms = 0; now_ms <= 2000 + c.gap_ms; now_ms += c.gap_ms) {
      const auto frame = video_frame(1, 0, now_ms - 30);
      EXPECT_EQ(monitor.on_read(&frame, now_ms).value_or(30), 30u);
    }
    EXPECT_EQ(stats.stalls.low_level_percent, c.low_percent) << c.gap_ms;
    EXPECT_EQ(stats.stalls.high_level_percent, c.high_percent) << c.gap_ms;
    EXPECT_EQ(stats.stalls.times, c.times) << c.gap_ms;
    EXPECT_EQ(stats.max_frame_delay_ms, 30);
  }
}

TEST(RttFilter, StartsAtTheFirstSampleCapsAndFollowsALastingChange) {
  PLAX::RttFilter filter;
  // Zeros before the first real sample are ignored and don't pull the estimate down.
  for (const int rtt_ms : {0, 0, 80}) filter.update(rtt_ms);
  EXPECT_EQ(filter.rtt_ms(), 80);
  for (int i = 0; i < 50; ++i) filter.update(80);
  filter.update(5000);
  // The spike of 5000 is capped at 3000 and holds through four normal samples; the fifth brings
  // the estimate back to 80. The drop to 20 below takes five samples too.
  for (int i = 0; i < 4; ++i) filter.update(80);
  EXPECT_EQ(filter.rtt_ms(), 3000);
  filter.update(80);
  EXPECT_EQ(filter.rtt_ms(), 80);
  for (int i = 0; i < 50; ++i) filter.update(80);
  for (int i = 0; i < 5; ++i) filter.update(20);
  EXPECT_EQ(filter.rtt_ms(), 20);
}

struct Link {
  int frame_ms = 40;
  int jitter_ms = 0;
  int key_frame_extra_ms = 0;
  bool retransmits = false;
  uint64_t first_timestamp_ms = 0;
};

int target_delay_ms(const Link& link) {
  // The fixed seed makes every run repeatable, so results for different links can be compared
  // exactly.
  std::mt19937 random(1);
  PLAX::VCMTiming timing;
  timing.set_rtt(100);
  for (int id = 0; id < 1000; ++id) {
    const bool key = id % 10 == 0;
    const int64_t sent_ms = id * link.frame_ms;
    auto frame =
        video_frame(id, link.first_timestamp_ms + sent_ms,
                    sent_ms + random() % (link.jitter_ms + 1) + key * link.key_frame_extra_ms, key);
    // Ten of the 1000 frames count as resent, none of them key frames, since those have ids
    // divisible by 10.
    frame.retransmitted = link.retransmits && id % 100 == 5;
    timing.update_frame_timing(frame, sent_ms * 1000);
  }
  return timing.target_delay_ms();
}

TEST(FrameTiming, TargetDelayCoversWhatTheLinkDoes) {
  const int clean_ms = target_delay_ms({});
  EXPECT_NEAR(clean_ms, 22, 2);
  // A run lasts 40 seconds. Here the timestamp times 90 passes 2^32 halfway through, and in the
  // next check the timestamp itself does; neither may change the result.
  EXPECT_EQ(target_delay_ms({.first_timestamp_ms = (1ull << 32) / 90 - 20'000}), clean_ms);
  EXPECT_EQ(target_delay_ms({.first_timestamp_ms = (1ull << 32) - 20'000}), clean_ms);
  // The added 100 ms is the round-trip time set in target_delay_ms().
  EXPECT_NEAR(target_delay_ms({.retransmits = true}), clean_ms + 100, 2);
  EXPECT_GT(target_delay_ms({.key_frame_extra_ms = 30}), clean_ms + 5);
  EXPECT_NEAR(target_delay_ms({.jitter_ms = 100}), clean_ms + 65, 20);
  EXPECT_EQ(target_delay_ms({.frame_ms = 250, .jitter_ms = 100}), 11);
}

}  // namespace
}  // namespace plax
