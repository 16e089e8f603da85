/*
 * Carries out the QoS layer's regular step. The order matters: the round trip is settled first,
 * then the pacing rule and bandwidth range, then the loss, which the audio rate and the loss-based
 * bound read after it. Whether the peer feeds back and the controller is usable decides between
 * measured and reported loss.
 */
#include "engine/qos/periodic_check.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kRttStaleMs = 2000;

}  // namespace

void PeriodicCheck::check_qos(int32_t signalling_rtt_ms) {
  const CallConditions& call = state_.call;
  const int64_t now = now_ms();
  // Without a rate step for 2 s the media round trip is stale, so the signalling one replaces it
  // before judge runs.
  if (now - last_rate_step_ms_ >= kRttStaleMs) {
    ELOG_DETAIL(kDebug,
                "use signaling rtt instead of media stream rtt, not receive feedback duration:%d, "
                "push_rtt:%d",
                saturate<int>(now - state_.last_feedback_ms), signalling_rtt_ms);
    state_.rtt.media.set_average(signalling_rtt_ms);
  }
  state_.rtt.media.judge();

  target_.follow_pacing_rule(PacingEvent::kPeriodicCheck);
  target_.update_voip_mode_bwe_range();

  const bool measuring = call.peer_gives_feedback() && call.controller_usable();
  if (measuring && state_.estimator) take_measured_loss();
  // Overrides a measured loss set just above when feedback has stopped.
  if (state_.feedback_has_stopped() || !measuring) {
    state_.loss.set_current(static_cast<float>(reported_loss_percent_));
  }
  if (measuring) {
    state_.update_audio_rate();
  } else {
    state_.audio.update_without_red(reported_loss_percent_, state_.rtt.peer.x8());
  }
  state_.update_remain_loss(true);

  if (!call.bbr_mode && call.is_video() && call.controller_usable()) {
    // Rounded up, so 2.1 % is passed on as 3 and is not taken for 2.
    target_.update_loss_based_bitrate(saturate<uint32_t>(std::ceil(state_.loss.figures().cur_lr)));
  }
}

void PeriodicCheck::take_measured_loss() {
  // The estimator gives a fraction: 0.05 becomes 5 %.
  std::optional<float> percent = state_.call.bbr_mode ? state_.estimator->get_loss_rate() * 100
                                                      : state_.loss_counts().percent();
  if (!percent) {
    percent = std::max(state_.audio.smoothed_loss_percent(), 0.f);
    ELOG_DETAIL(kDebug, "#S  packet_loss_rate is nan  after modify is %f", *percent);
  }
  state_.loss.set_current(*percent);
  // Done after reading, so the next step measures a new period.
  state_.estimator->reset_counters();
}

}  // namespace plax
