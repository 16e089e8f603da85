// The monitor's tick once a second, the loss figures it and the feedback keep, and the grade of
// the upstream network.
#include <algorithm>
#include <cmath>

#include "base/engine_log.h"
#include "engine/live_push/live_rate_control.h"

namespace plax {
namespace {

// The upstream grades, by eight times the round trip against its reference and by loss.
constexpr uint32_t kRttSteps[] = {50, 100, 150, 150, 150, 150, 150};
// A step's index is its grade, and each bound is inclusive: a loss of 5 gives grade 1, and 6 gives
// grade 2.
constexpr uint32_t kLossSteps[] = {2, 5, 10, 20, 30, 40, 50};
// No round trip is measured in a push; the configured default stands for it, at the reference.
constexpr uint32_t kRttDefaultX8 = 8 * 500;
constexpr uint32_t kRttBaseX8 = 8 * 500;

}  // namespace

// Holds the mutex for the whole tick, and the helpers it calls rely on that instead of locking.
// Changes for the controller, pacing and grade are returned as actions, so the caller can carry
// them out after the lock is released.
MonitorActions LiveRateControl::on_monitor_tick(int64_t now_ms, float estimator_loss_percent,
                                                float upstream_loss_percent) {
  std::lock_guard lock(mutex_);
  MonitorActions actions;
  // Zero means no frame has been seen. Starting the clock at the first tick gives video the full
  // kAudioModeAfterMs before the switch to audio mode.
  if (last_video_frame_ms_ == 0) last_video_frame_ms_ = now_ms;
  if (now_ms - last_video_frame_ms_ >= kAudioModeAfterMs && voip_mode_ == VoipMode::kVideo &&
      !long_jump_) {
    voip_mode_ = VoipMode::kAudio;
  }
  const QosModes& modes = params_.modes;
  // pacing_on_ makes this a one-time request; later ticks in audio mode do not ask again.
  if (voip_mode_ == VoipMode::kAudio && modes.i_audioMode > modes.i_minKeepAudioMode &&
      !pacing_on_) {
    pacing_on_ = true;
    actions.start_pacing = true;
  }
  const bool speech = (modes.i_audioMode == 0 || modes.i_audioMode == 1) &&
                      modes.i_audioMode > modes.i_minKeepAudioMode;
  const uint32_t min_bps = speech ? 25000 : 50000;
  // Leaves 60 kbps above the audio maximum: with max_kbps at 64 the upper bound is 124000 bps.
  const uint32_t max_bps = (audio_.max_kbps + 60) * 1000;
  // last_voip_mode_ is empty until the first tick. Starting in audio mode sets the controller's
  // range at once, whereas starting in video mode only logs and leaves the range alone.
  if (last_voip_mode_ != voip_mode_) {
    if (voip_mode_ == VoipMode::kAudio) {
      actions.controller_range = ControllerRange{min_bps, min_bps, max_bps};
      if (last_voip_mode_) {
        ELOG(kInfo,
             "[VOIP] voip_mode is change to AUDIO_MODE  bwRangeMin_bps %d  bwRangeMax_bps %d",
             static_cast<int>(min_bps), static_cast<int>(max_bps));
      } else {
        ELOG(kInfo, "[VOIP] init voip_mode is AUDIO_MODE");
      }
    } else if (last_voip_mode_) {
      const uint32_t initial = rates_.initial_bandwidth_bps;
      actions.controller_range = ControllerRange{initial, initial, video_inner_max_kbps_ * 1000};
      ELOG(kInfo, "[VOIP] voip_mode is change to VIDEO_MODE bwRangeMin_bps %d  bwRangeMax_bps %d",
           static_cast<int>(initial), static_cast<int>(video_inner_max_kbps_ * 1000));
    } else {
      ELOG(kInfo, "[VOIP] init voip_mode is VIDEO_MODE");
    }
    last_voip_mode_ = voip_mode_;
  }

  // A NaN would spread through every average below, so the smoothed loss stands in. That is
  // negative before its first sample, hence the clamp to 0.
  if (std::isnan(estimator_loss_percent)) {
    loss_percent_ = std::max(smoothed_loss_, 0.0F);
    ELOG_SINK(kDebug, "#S  packet_loss_rate is nan  after modify is %f",
              static_cast<double>(loss_percent_));
  } else {
    loss_percent_ = estimator_loss_percent;
  }
  // The estimator learns nothing new without feedback; the loss measured last stands then.
  if (last_feedback_ms_ == 0) last_feedback_ms_ = now_ms;
  if (now_ms - last_feedback_ms_ >= kFeedbackGapMs) loss_percent_ = upstream_loss_percent;
  update_audio_rate_from_loss(loss_percent_);
  audio_video_loss_rate_compute(true);
  // The grade is worked out on every second tick and reported only when it differs from the last.
  // Loss is rounded up, so 2.1 percent counts as 3 and already leaves grade 0.
  if (++tick_count_ >= 2) {
    tick_count_ = 0;
    const auto loss = static_cast<uint32_t>(std::ceil(std::max(loss_percent_, 0.0F)));
    const int16_t level = check_upstream_net_state(loss);
    if (level != netstat_level_) {
      netstat_level_ = level;
      actions.netstat_level = level;
    }
  }
  return actions;
}

// Takes the worse of the round-trip and loss grades, capped at 3. The fixed round trip gives 4000
// * 100 / 4000 = 100, which is grade 1, so a loss of 1 yields 1, a loss of 12 yields 3, and a loss
// of 40 has loss grade 5 but is capped to 3.
int16_t LiveRateControl::check_upstream_net_state(uint32_t loss_percent) {
  int16_t rtt_level = 7;
  for (int16_t i = 0; i < 7; ++i) {
    if (kRttDefaultX8 * 100 / kRttBaseX8 <= kRttSteps[i]) {
      rtt_level = i;
      break;
    }
  }
  int16_t loss_level = 6;
  for (int16_t i = 0; i < 7; ++i) {
    if (loss_percent <= kLossSteps[i]) {
      loss_level = i;
      break;
    }
  }
  int16_t level = std::min<int16_t>(std::max(rtt_level, loss_level), 3);
  // Grade 4 comes only from a low video bitrate, and the -1 of a long jump is set last so that it
  // overrides everything.
  if (voip_mode_ == VoipMode::kVideo && video_low_bitrate_ && netstat_level_ != 0) level = 4;
  if (long_jump_) level = -1;
  return level;
}

// Smooths the loss, quick to rise and slow to fall, and derives the audio bitrate from it. A
// negative smoothed value means no sample yet, and the first is taken whole. From 10, a sample of
// 20 gives 13; a sample of 40 gives 13 by the slower weights, which the 0.6 floor then lifts to
// 24.
void LiveRateControl::update_audio_rate_from_loss(float x) {
  float& s = smoothed_loss_;
  if (s < 0) {
    s = x;
  } else if (x <= s) {
    s = 0.9F * s + 0.1F * x;
  } else {
    s = x >= 30 ? 0.9F * s + 0.1F * x : 0.7F * s + 0.3F * x;
    s = std::max(s, 0.6F * x);
  }
  uint32_t level = s >= 45 ? 5 : s >= 35 ? 4 : s >= 20 ? 3 : s >= 10 ? 2 : s > 4 ? 1 : 0;
  const uint32_t target = audio_.target_kbps;
  const uint32_t floor = audio_.floor_kbps;
  // Limits the divisor so the rate stays at or above the floor. With a target of 40, a floor of 16
  // and level 3, 40 / 4 = 10 is too low, so the level becomes 40 / 16 - 1 = 1 and the rate 20. The
  // test for a zero floor prevents a division by zero.
  if (target / (level + 1) <= floor &&
      params_.modes.i_audioMode > params_.modes.i_minKeepAudioMode) {
    level = target < floor ? 0 : floor != 0 ? std::min(target / floor - 1, 5U) : level;
  }
  // The maximum is applied last, so it wins if the floor is set above it.
  audio_.setting_kbps = std::min(std::max(target / (level + 1), floor), audio_.max_kbps);
  audio_.red = 0;
}

void LiveRateControl::audio_video_loss_rate_compute(bool update_long) {
  const float loss = loss_percent_;
  // The lower bound of 30 rules out a division by zero and limits the tries to 800 / 30 = 26.
  if (avg_rtt_fast_ <= 30) avg_rtt_fast_ = 30;
  // What retransmission leaves: a packet lost at each of the tries that fit in 800 ms.
  const int32_t tries = 800 / avg_rtt_fast_;
  const double p = loss / 100.0;
  // With 10 percent loss and a round trip of 200 ms there are 4 tries, leaving 0.1^5, or 0.001
  // percent. Above 800 ms no try fits, and the whole loss remains.
  const double residual = std::pow(p, tries + 1);
  const auto left = static_cast<float>(std::min(100 * residual, static_cast<double>(loss)));
  fast_mid_loss_avg_ = 0.15F * loss + 0.85F * fast_mid_loss_avg_;
  if (update_long) long_loss_avg_ = 0.15F * loss + 0.85F * long_loss_avg_;
  // Exactly -1 marks an average without samples, so the first value is taken as it is instead of
  // being blended with the marker.
  avg_video_loss_ = avg_video_loss_ == -1 ? left : 0.7F * avg_video_loss_ + 0.3F * left;
}

}  // namespace plax
