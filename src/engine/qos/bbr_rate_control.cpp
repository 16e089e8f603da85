/*
 * Each feedback report is turned into one sending rate, and whatever depends on it is adjusted in
 * the same step. The controller's estimate is stored as bandwidth and pacing rate first, because
 * the queue lengths and targets are worked out from those stored values. A first target then gives
 * way to the smoothed pacer queue and is capped, while a call without video gets its own ceiling
 * and a margin. A sharp video stream lifts its ceiling instead of cutting the target. The smoothed
 * queue, the best bandwidth and the last target carry over from step to step.
 */
#include "engine/qos/bbr_rate_control.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"

namespace plax {
namespace {

constexpr int32_t kShortQueueMs = 50;
constexpr int32_t kLongQueueMs = 100;
constexpr int32_t kVeryLongQueueMs = 150;
constexpr uint32_t kLowBandwidthBps = 100'000;
constexpr int32_t kDeadPathRttMs = 2000;

uint32_t scaled(uint32_t rate, double factor) {
  return saturate<uint32_t>(rate * factor);
}

// Feedback should take 5 % of the bandwidth at most, and come 4 to 10 times a second.
int64_t feedback_interval_ms(uint32_t bandwidth_bps) {
  constexpr double kFeedbackBits = 944;
  const double feedback_bps =
      std::clamp(0.05 * bandwidth_bps, 4 * kFeedbackBits, 10 * kFeedbackBits);
  // At 100 kbit/s, 5 % is 5000 bit/s, so 944 bits may go out every 189 ms. The clamp keeps the
  // result between 100 and 250 ms.
  return std::llround(1000 * kFeedbackBits / feedback_bps);
}

}  // namespace

RateReport::Bbr BbrRateControl::update_bitrate_by_bbr(const DelayFeedbackResult& feedback) {
  const SendRates& rates = state_.rates;
  const NetworkControlUpdate update = state_.controller->on_network_feedback(feedback);
  const int32_t rtt_ms = update.smallest_rtt_sample_ms;
  adopt_estimate(update);
  adopt_rtt_and_loss(rtt_ms);
  state_.rtt.standing_queue_ms =
      update.min_rtt_ms > 0 ? std::max(rtt_ms - update.min_rtt_ms, 0) : 0;

  const PacerBacklog backlog = state_.pacer.backlog();
  const int32_t queued_ms = backlog_ms(backlog.total(), rates.bandwidth_bps);
  // The old average is kept beside the new one, since the sharp ceiling depends on which way the
  // queue is moving.
  const int32_t previous_queue_ms =
      std::exchange(average_queue_ms_, smooth_by_tenth(average_queue_ms_, queued_ms));
  uint32_t target_bps = adjust_by_send_buffer(first_target(queued_ms, rtt_ms), previous_queue_ms);
  // With a bandwidth of 1 Mbit/s, a best of 1.2 and a smoothed queue of 60 ms, 1.2 is first cut to
  // 1.08 and then capped here at 1, or at the pacing rate if that is lower. A queue over 150 ms
  // gives 0.84 instead, so only then does the cut show.
  target_bps = std::min({target_bps, rates.pacing_bps, rates.bandwidth_bps});
  if (!state_.call.is_video()) {
    set_audio_only_ceiling();
    target_bps = calm_audio_only_target(target_bps, update.delivery_rate_bps);
  }
  previous_target_bps_ = target_bps;

  dropper_.check_video_arq_buffer();
  dropper_.drop_video_frame_if_need();
  state_.audio.adapt_packet_length(state_.controller->in_slow_start(), now_ms());
  restore_frame_rate_floors();
  log_.write(state_, {update, backlog, target_bps, best_bandwidth_bps_, average_queue_ms_});
  if (state_.streams.high_in_long_jump()) {
    for (auto& [ssrc, stream] : state_.streams.all()) {
      stream.redundancy.assume_from_loss(state_.loss.figures());
    }
  }

  target_.set_send_bitrate(target_bps);
  state_.update_audio_rate();
  return {.rtt_ms = rtt_ms,
          .min_rtt_ms = update.min_rtt_ms,
          .bandwidth_kbps = static_cast<int32_t>(rates.bandwidth_bps / 1000),
          .send_buffer_ms = average_queue_ms_};
}

void BbrRateControl::adopt_estimate(const NetworkControlUpdate& update) {
  SendRates& rates = state_.rates;
  // In slow start a lower estimate is ignored, so the bandwidth can only rise. Afterwards it
  // follows the estimate both ways, but an estimate of 0 leaves the last value in place.
  if (state_.controller->in_slow_start()) {
    rates.bandwidth_bps = std::max(rates.bandwidth_bps, update.bandwidth_bps);
  } else if (update.bandwidth_bps != 0) {
    rates.bandwidth_bps = update.bandwidth_bps;
  }
  rates.pacing_bps = state_.controller->get_pacing_rate();
  rates.loss_compensation = update.loss_compensation;
  state_.estimator->set_feedback_interval(feedback_interval_ms(rates.bandwidth_bps));
}

void BbrRateControl::adopt_rtt_and_loss(int32_t rtt_ms) {
  state_.rtt.media.on_bbr_sample(rtt_ms);
  state_.set_link_state(
      rtt_ms, state_.streams.high_in_long_jump() || state_.rates.bandwidth_bps < kLowBandwidthBps);
  state_.loss.sample_current_loss(state_.estimator->get_loss_rate() * 100);
  if (state_.loss.exceeds_average()) state_.update_remain_loss(false);
}

uint32_t BbrRateControl::first_target(int32_t queued_ms, int32_t rtt_ms) {
  const uint32_t bandwidth_bps = state_.rates.bandwidth_bps;
  const bool window_open = state_.controller->can_send();
  state_.pacer.set_budget_build_up(window_open);
  if (!window_open) return rtt_ms > kDeadPathRttMs ? 0 : scaled(bandwidth_bps, 0.75);

  // A running maximum that falls back to the current bandwidth once the unsmoothed queue reaches
  // 100 ms. With a best of 2 Mbit/s and a bandwidth of 1.2, the target is 1.56; after a long queue
  // it is 1.2.
  if (queued_ms >= kLongQueueMs || bandwidth_bps > best_bandwidth_bps_) {
    best_bandwidth_bps_ = bandwidth_bps;
  }
  // The margin is cut off again later; it only absorbs the first reductions for a short queue.
  return std::min(scaled(bandwidth_bps, 1.3), best_bandwidth_bps_);
}

uint32_t BbrRateControl::adjust_by_send_buffer(uint32_t target_bps, int32_t previous_queue_ms) {
  if (!state_.call.is_video() || state_.streams.high_in_long_jump()) return target_bps;
  if (state_.call.video_quality_mode == EncodeMode::kSharp) {
    adjust_sharp_ceiling(previous_queue_ms);
    return target_bps;
  }
  const SendRates& rates = state_.rates;
  state_.controller->set_initial_bandwidth(rates.min_bps, rates.compensated(rates.ceiling_bps()));
  // The limits are exclusive: a smoothed queue of exactly 100 ms still costs 10 %, and one of 50
  // ms costs nothing.
  if (average_queue_ms_ > kVeryLongQueueMs) return scaled(target_bps, 0.7);
  if (average_queue_ms_ > kLongQueueMs) return scaled(target_bps, 0.8);
  return average_queue_ms_ > kShortQueueMs ? scaled(target_bps, 0.9) : target_bps;
}

// A sharp stream does not give way to a queue. The ceiling is lifted until the queue drains, and
// let down again afterwards.
void BbrRateControl::adjust_sharp_ceiling(int32_t previous_queue_ms) {
  const SendRates& rates = state_.rates;
  uint32_t& kbps = sharp_ceiling_kbps_;
  queue_falls_ = average_queue_ms_ < previous_queue_ms ? queue_falls_ + 1 : 0;
  const bool long_queue = average_queue_ms_ > kLongQueueMs;
  const bool short_queue = average_queue_ms_ <= kShortQueueMs;
  const double lift = average_queue_ms_ > kVeryLongQueueMs ? 1 / 0.9 : 1 / 0.95;

  // 0 means that no ceiling has been set yet. The first step only takes over the configured one,
  // even if the queue is long already.
  if (kbps == 0) {
    kbps = rates.ceiling_kbps;
  } else if (long_queue && (kbps <= rates.ceiling_kbps || queue_falls_ < 2)) {
    // Lifting goes on until the smoothed queue has fallen twice in a row. From 1000 kbps with a
    // queue of 120 ms, the steps are 1052 and 1107.
    kbps = scaled(std::max(kbps, rates.ceiling_kbps), lift);
  } else if (short_queue && kbps >= rates.ceiling_kbps && average_queue_ms_ <= previous_queue_ms) {
    // The last cut may land up to 5 % below the configured ceiling, where this branch stops. The
    // next lift starts from the configured ceiling again.
    kbps = scaled(kbps, 0.95);
  }
  // Between the two limits the controller keeps the ceiling it was last given.
  if (long_queue || short_queue) {
    kbps = std::min(kbps, rates.video_max_kbps);
    state_.controller->set_initial_bandwidth(rates.min_bps, rates.compensated(kbps * 1000.0));
  }
  // The floor also keeps the ceiling from returning to 0, which would mark it as unset.
  kbps = std::max(kbps, 100u);
  state_.pacer.set_min_pacing_and_max_padding_bitrate(SendRates::kMinPacingKbps,
                                                      rates.compensated(kbps));
}

// New settings with a lower floor reach a running stream, but it keeps the floor it was published
// with.
void BbrRateControl::restore_frame_rate_floors() {
  VideoQosParam& param = state_.streams.param();
  for (auto& [ssrc, stream] : state_.streams.all()) {
    // `param` is shared by the streams, so it ends at the highest of their floors, and later steps
    // pass over it until it is lowered again.
    if (param.minFps >= stream.min_fps) continue;
    param.minFps = stream.min_fps;
    param.minFpsOnMinResolution = state_.min_fps_on_min_res;
    stream.model.set_param(param, state_.call.strategy.video_model);
    state_.rates.video_min_kbps = state_.rates.configured_video_min_kbps;
  }
}

// Audio alone probes for twice what it sends, but for no more than it could ever use.
void BbrRateControl::set_audio_only_ceiling() {
  const AudioDemand demand = state_.audio.demand();
  const int64_t in_use_kbps =
      demand.copies() * state_.audio.best_codec_kbps() + demand.overhead_kbps();
  // 52 is the overhead of red level 4, the five copies that `max_kbps` counts.
  const int64_t kbps = std::min(2 * in_use_kbps, demand.max_kbps + 52);
  // Percent times ten turns kbps into bps: 200 kbps with 10 % loss gives 220,000 bps.
  const int64_t with_loss_bps = kbps * 10 * (100 + int64_t{state_.loss.last_audio_percent()});
  state_.controller->set_initial_bandwidth(SendRates::kAudioOnlyMinBps,
                                           saturate<uint32_t>(with_loss_bps));
}

// Audio cannot be shed when the estimate proves too high, so it keeps a margin and rises by halves.
uint32_t BbrRateControl::calm_audio_only_target(uint32_t target_bps, uint32_t delivery_bps) const {
  target_bps = scaled(target_bps, 0.9);
  // Falls apply at once. From 90 kbps, an estimate of 120 becomes 108 and the target rises to 99.
  // A previous target of 0 lifts this limit, so the rate recovers in one step after a dead path.
  if (previous_target_bps_ != 0 && target_bps > previous_target_bps_) {
    target_bps = previous_target_bps_ + (target_bps - previous_target_bps_) / 2;
  }
  return 0.8 * target_bps > delivery_bps ? scaled(target_bps, 0.9) : target_bps;
}

}  // namespace plax
