#include "engine/live_push/live_rate_control.h"

#include <gmock/gmock.h>

#include <cmath>

namespace plax::test {
namespace {

LiveSendParams music_params(int32_t encode_mode = 2) {
  LiveSendParams params;
  params.modes = {
      .i_turnOffVideo = 3, .videoInitBitrateMode = 1, .i_audioMode = 3, .i_minKeepAudioMode = 1};
  params.encode_mode = encode_mode;
  return params;
}

NetworkControlUpdate update_at(uint32_t bandwidth_bps) {
  return {.loss_compensation = 1,
          .bandwidth_bps = bandwidth_bps,
          .min_rtt_ms = 40,
          .smallest_rtt_sample_ms = 40};
}

// One feedback with empty pacer queues; returns the send rate it reported, if any.
std::optional<VideoSendRate> feedback(LiveRateControl& rate, uint32_t bandwidth_bps, int64_t now_ms,
                                      float loss_percent = 0) {
  return rate
      .on_feedback(update_at(bandwidth_bps), false, bandwidth_bps, true, PacerBacklog{}, 0,
                   loss_percent, now_ms)
      .send_rate;
}

TEST(LiveRateControlTest, ModesOutOfRangeAreReplacedBeforeTheStartingRateIsChosen) {
  // A mode of 3 is out of range and counts as 1: half the encoder's bitrate. Taken as it stands,
  // it would choose no starting rate at all.
  LiveSendParams params = music_params();
  params.modes.videoInitBitrateMode = 3;
  params.modes.i_turnOffVideo = 0;
  params.modes.i_minKeepAudioMode = 4;
  LiveRateControl rate;
  rate.set_video_send_params(params);
  const InitialBitrates bitrates = rate.get_set_bitrate(640, 480, 25, true);
  ASSERT_GT(bitrates.encoder_kbps, 0U);
  ASSERT_TRUE(bitrates.estimated_bps);
  EXPECT_EQ(*bitrates.estimated_bps, bitrates.encoder_kbps / 2 * 1000);
  EXPECT_EQ(bitrates.max_kbps, static_cast<uint32_t>((bitrates.encoder_kbps + 103) * 1.5));
  // The bandwidth starts at the model's minimum plus the headers' room.
  EXPECT_EQ(bitrates.initial_bandwidth_bps, bitrates.min_kbps * 1000 + 167500);
  // A minimum-keep mode of 4 became 3, at or above the audio mode: the audio range collapses.
  EXPECT_EQ(rate.figures().audio.min_kbps, rate.figures().audio.max_kbps);

  // Mode 2 starts at the encoder's bitrate and the headers; encode mode 3 always does.
  params.modes.videoInitBitrateMode = 2;
  LiveRateControl full;
  full.set_video_send_params(params);
  const InitialBitrates started = full.get_set_bitrate(640, 480, 25, true);
  EXPECT_EQ(started.estimated_bps, (started.encoder_kbps + 103) * 1000);
  EXPECT_FALSE(started.min_bandwidth_bps);
  LiveRateControl smooth;
  smooth.set_video_send_params(music_params(3));
  EXPECT_TRUE(smooth.get_set_bitrate(640, 480, 25, true).min_bandwidth_bps);
}

TEST(LiveRateControlTest, AudioRangeFollowsTheAudioModes) {
  struct Case {
    int32_t audio_mode, min_keep_mode;
    uint32_t max_kbps, min_kbps;
  };
  const LiveRateSettings settings{.audio_max_kbps = 50, .audio_min_kbps = 40};
  for (const Case& c :
       {Case{2, 1, 48, 45}, Case{1, 1, 80, 80}, Case{5, 0, 216, 45}, Case{1, 0, 60, 30}}) {
    LiveSendParams params = music_params();
    params.modes.i_audioMode = c.audio_mode;
    params.modes.i_minKeepAudioMode = c.min_keep_mode;
    LiveRateControl rate(settings);
    rate.set_video_send_params(params);
    EXPECT_EQ(rate.figures().audio.max_kbps, c.max_kbps) << c.audio_mode << "/" << c.min_keep_mode;
    EXPECT_EQ(rate.figures().audio.min_kbps, c.min_kbps) << c.audio_mode << "/" << c.min_keep_mode;
    EXPECT_EQ(rate.figures().audio.target_kbps, c.max_kbps);
  }

  // In audio mode the target leaves room for the headers, but never falls below the minimum.
  LiveRateControl rate(settings);
  LiveSendParams params = music_params();
  params.modes.i_audioMode = 1;
  params.modes.i_minKeepAudioMode = 0;
  rate.set_video_send_params(params);
  ASSERT_TRUE(rate.on_monitor_tick(1000, 0).start_pacing);  // Audio mode paces by itself.
  feedback(rate, 20000, 1100);
  EXPECT_EQ(rate.figures().audio.target_kbps, 30U);
}

TEST(LiveRateControlTest, LossSamplesAreKeptBoundedAndNanIsSkipped) {
  LiveRateControl rate;
  rate.set_video_send_params(music_params());
  for (int i = 0; i < 500; ++i) feedback(rate, 1'000'000, 1000 + 100 * i, 3);
  EXPECT_EQ(rate.figures().loss_history_size, 100U);
  EXPECT_FLOAT_EQ(rate.figures().loss_percent, 3);
  feedback(rate, 1'000'000, 60'000, std::nanf(""));
  EXPECT_FLOAT_EQ(rate.figures().loss_percent, 3);
  // The monitor replaces an unknown loss by the smoothed one rather than keeping a NaN.
  rate.on_monitor_tick(60'100, std::nanf(""));
  EXPECT_FALSE(std::isnan(rate.figures().loss_percent));
  EXPECT_GE(rate.figures().loss_percent, 0);
}

TEST(LiveRateControlTest, FiveSecondsWithoutFeedbackLeaveTheLastMeasuredLoss) {
  LiveRateControl rate;
  rate.set_video_send_params(music_params());
  feedback(rate, 1'000'000, 1000, 2);
  rate.on_monitor_tick(5999, 2, 12);
  EXPECT_FLOAT_EQ(rate.figures().loss_percent, 2);  // the estimator's, while feedback is recent
  rate.on_monitor_tick(6000, 2, 12);
  EXPECT_FLOAT_EQ(rate.figures().loss_percent, 12);
}

TEST(LiveRateControlTest, LongJumpKeepsVideoModeAndReportsNoGrade) {
  for (const bool long_jump : {false, true}) {
    LiveRateControl rate;
    rate.set_video_send_params(music_params());
    rate.set_long_jump(long_jump);
    rate.on_video_frame(1000);
    std::optional<int16_t> level;
    for (int64_t now = 2000; now <= 5000; now += 1000) {
      if (const auto reported = rate.on_monitor_tick(now, 0).netstat_level) level = reported;
    }
    EXPECT_EQ(rate.figures().voip_mode, long_jump ? VoipMode::kVideo : VoipMode::kAudio);
    // Without a measured round trip the grade stays at its first value, 1, and is not repeated.
    EXPECT_EQ(level, long_jump ? std::optional<int16_t>(-1) : std::nullopt);
  }
}

TEST(LiveRateControlTest, OversendCapHasNoMarginDuringALongJump) {
  // About 1.15 times the limit: within the 20 % margin, beyond the bare limit.
  for (const bool long_jump : {false, true}) {
    LiveRateControl rate;
    rate.set_video_send_params(music_params());
    rate.get_set_bitrate(640, 480, 25, true);
    rate.on_video_frame(1000);
    feedback(rate, 350'000, 1000);
    rate.set_long_jump(long_jump);
    const uint32_t limit_bps = rate.figures().rates.target_bps;
    const size_t bytes = limit_bps / 8 / 10;  // Per 100 ms at the limit.
    for (int64_t now = 1000; now <= 3000; now += 100) {
      if (now == 2100) rate.take_oversend_count();  // The first second's window is still short.
      rate.on_packet_sent(MediaType::kVideo, bytes * 105 / 100, now);
    }
    EXPECT_EQ(rate.take_oversend_count() > 0, long_jump) << limit_bps;
  }
}

// The first frame of a push leaves as its audio and a video packet, which may straddle a
// millisecond: over that span they are megabits, yet nothing was sent above the rate. A burst
// measured over the check interval still counts.
TEST(LiveRateControlTest, AHistoryOfAMillisecondTellsNoOversend) {
  LiveRateControl rate;
  rate.set_video_send_params(music_params());
  rate.get_set_bitrate(640, 480, 25, true);
  rate.on_video_frame(1000);
  feedback(rate, 350'000, 1000);
  rate.on_packet_sent(MediaType::kAudio, 230, 1000);
  rate.on_packet_sent(MediaType::kAudio, 230, 1000);
  rate.on_packet_sent(MediaType::kVideo, 931, 1001);
  EXPECT_EQ(rate.take_oversend_count(), 0U);
  // A second's worth at the limit within a tenth of it.
  rate.on_packet_sent(MediaType::kVideo, rate.figures().rates.target_bps / 8, 1101);
  EXPECT_EQ(rate.take_oversend_count(), 1U);
}

TEST(LiveRateControlTest, RedundancyFollowsTheLayersRuleUnlessFecIsOff) {
  // Before any loss, the layer asks for 5 % where FEC may be used; a push asks for none.
  LiveRateControl with_fec(LiveRateSettings{.fec_off = false});
  EXPECT_EQ(with_fec.frame_redundancy_percent(), 5);
  LiveRateControl push;
  EXPECT_EQ(push.frame_redundancy_percent(), 0);
  // Loss alone still raises the entry, and so the share of the rate that FEC takes. The share
  // re-plans the video rate only once the encoder bitrate is set up; before that it is recorded.
  for (const bool bitrate_set : {false, true}) {
    LiveRateControl lossy;
    lossy.set_video_send_params(music_params());
    if (bitrate_set) lossy.get_set_bitrate(640, 480, 25, true);
    lossy.on_video_frame(1000);
    feedback(lossy, 1'000'000, 1000, 20);
    EXPECT_EQ(lossy.frame_redundancy_percent(), 0);
    EXPECT_EQ(lossy.on_fec_share(1100).has_value(), bitrate_set);
    // The recorded share is the applied one: the same share does not re-plan afterwards.
    EXPECT_FALSE(lossy.on_fec_share(1200));
  }
}

TEST(LiveRateControlTest, QualityModelShrinksThePictureAtOnceAndGrowsItBackSlowly) {
  LiveRateControl rate(LiveRateSettings{.min_video_kbps = 50});
  rate.set_video_send_params(music_params());
  rate.get_set_bitrate(1280, 720, 25, true);
  rate.on_video_frame(1000);
  int64_t now = 1000;
  for (; now < 3000; now += 100) feedback(rate, 2'000'000, now);
  EXPECT_FLOAT_EQ(rate.figures().resolution_ratio, 1.0F);

  // A narrow link with a long wait in the pacer, which lowers the floors: the model takes a
  // smaller picture at the first step that asks for it.
  const PacerBacklog waiting{.video = 200'000};
  for (; now < 6000; now += 100) {
    rate.on_feedback(update_at(150'000), false, 150'000, true, waiting, 0, 0, now);
  }
  const float shrunk = rate.figures().resolution_ratio;
  EXPECT_LT(shrunk, 1.0F);

  // The link widens: a few seconds of rises do not grow the picture back.
  for (; now < 12'000; now += 100) feedback(rate, 2'000'000, now);
  EXPECT_FLOAT_EQ(rate.figures().resolution_ratio, shrunk);
  // Thirty rises, a second apart, do.
  for (; now < 60'000; now += 100) feedback(rate, 2'000'000, now);
  EXPECT_GT(rate.figures().resolution_ratio, shrunk);
}

TEST(LiveRateControlTest, TiersLowerTheVideoFloorAndFeedbackRestoresIt) {
  LiveRateControl rate(LiveRateSettings{.min_video_kbps = 100});
  rate.set_video_send_params(music_params());
  rate.get_set_bitrate(640, 480, 25, true);
  const int32_t base = rate.figures().video_rate_min_kbps;
  ASSERT_GT(base, 0);
  rate.on_video_frame(1000);
  // 1 MB waiting at 1 Mbit/s is 8 s: the worst tier.
  const PacerBacklog full{.video = 1'000'000};
  rate.on_feedback(update_at(1'000'000), false, 1'000'000, true, full, 0, 0, 1000);
  EXPECT_EQ(rate.figures().video_rate_min_kbps, static_cast<int32_t>(base * 0.1 * 1.5));
  feedback(rate, 1'000'000, 1100);
  EXPECT_EQ(rate.figures().video_rate_min_kbps, base);
}

TEST(LiveRateControlTest, SmallDevicesCallVideoLowOnlyBelowALowerBitrate) {
  // Video held at 200 kbit/s: low for most devices, not for classes 4 and 5. Low video in video
  // mode grades the upstream 4; otherwise it stays at its first grade, 1, and is not repeated.
  struct Case {
    uint16_t video_class;
    std::optional<int16_t> level;
  };
  for (const Case& c : {Case{0, 4}, Case{1, 4}, Case{4, std::nullopt}, Case{5, std::nullopt}}) {
    LiveRateControl rate(LiveRateSettings{.max_video_kbps = 200, .video_class = c.video_class});
    rate.set_video_send_params(music_params());
    rate.get_set_bitrate(320, 180, 25, true);
    rate.on_video_frame(1000);
    feedback(rate, 2'000'000, 1000);
    ASSERT_EQ(rate.figures().video_setting_kbps, 200U);
    rate.on_monitor_tick(1500, 0);
    EXPECT_EQ(rate.on_monitor_tick(2500, 0).netstat_level, c.level) << c.video_class;
  }
}

TEST(LiveRateControlTest, ASharedDocumentTakesTheModelsPictureAtOnce) {
  // As the shrinking test above, but the picture grows back at the first rise.
  LiveSendParams params = music_params();
  params.video.quality = VideoQuality::kShareDoc;
  LiveRateControl rate(LiveRateSettings{.min_video_kbps = 50});
  rate.set_video_send_params(params);
  rate.get_set_bitrate(1280, 720, 25, true);
  rate.on_video_frame(1000);
  int64_t now = 1000;
  for (; now < 3000; now += 100) feedback(rate, 2'000'000, now);
  const PacerBacklog waiting{.video = 200'000};
  for (; now < 6000; now += 100) {
    rate.on_feedback(update_at(150'000), false, 150'000, true, waiting, 0, 0, now);
  }
  const float shrunk = rate.figures().resolution_ratio;
  ASSERT_LT(shrunk, 1.0F);
  for (; now < 8000; now += 100) feedback(rate, 2'000'000, now);
  EXPECT_GT(rate.figures().resolution_ratio, shrunk);
}

}  // namespace
}  // namespace plax::test
