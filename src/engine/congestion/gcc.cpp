/*
 * Turns a delay feedback into at most one new target bitrate. The feedback first updates the
 * jitter, acknowledged-rate and round-trip figures; then its packets pass through inter_arrival_
 * and trendline_ into detector_, whose hypothesis, together with the acknowledged rate, drives
 * rate_control_. The public methods take mutex_ themselves, while update_rtt and detect_overuse
 * expect it to be held already.
 */
#include "engine/congestion/gcc.h"

#include "base/engine_log.h"
#include "engine/congestion/saturate.h"

namespace plax {

NetworkControlUpdate Gcc::on_network_feedback(const DelayFeedbackResult& feedback) {
  if (feedback.packet_results.empty()) return {};
  std::lock_guard lock(mutex_);
  const int64_t now_ms = feedback.time_ms;
  jitter_.update(feedback.packet_results);
  for (const PacketFeedback& packet : feedback.packet_results) {
    acked_bitrate_.Update(packet.arrival_time_ms, packet.payload_size);
  }
  update_rtt(feedback);
  // The old verdict must be read before detect_overuse can replace it, since the back-off check
  // below needs both.
  const bool was_overusing = detector_.hypothesis() == BandwidthUsage::kOverusing;
  // Detection runs ahead of the early returns, so the detector keeps learning while no
  // acknowledged rate is known.
  const bool detected = detect_overuse(feedback);

  const std::optional<uint32_t> acked_bps = acked_bitrate_.bitrate_bps();
  if (!acked_bps) return {};
  // The first known rate only seeds rate control; the empty answer leaves target_bps at 0.
  if (!rate_control_started_) {
    rate_control_started_ = true;
    rate_control_.Start(*acked_bps);
    ELOG(kInfo, "[VOIP]The init estimated incoming bitrate %ubps   start_bitrate %u bps",
         *acked_bps, rate_control_.bitrate_bps());
    return {};
  }
  if (!detected) return {};

  if (!usage_since_ms_ || usage_ != detector_.hypothesis()) {
    usage_ = detector_.hypothesis();
    usage_since_ms_ = now_ms;
  }
  // A fresh overuse is acted on at once, but while it lasts a further cut waits for
  // TimeToReduceFurther.
  if (was_overusing && usage_ == BandwidthUsage::kOverusing &&
      !rate_control_.TimeToReduceFurther(*acked_bps, now_ms)) {
    return {};
  }
  return {.target_bps = rate_control_.ChangeBitrate(usage_, *acked_bps, now_ms)};
}

void Gcc::update_rtt(const DelayFeedbackResult& feedback) {
  const PacketFeedback& first = feedback.packet_results.front();
  const PacketFeedback& last = feedback.packet_results.back();
  // Only the difference of two arrival times is used, so the receiver's clock offset cancels. With
  // a first packet sent at 1000 and received at 1040, a last one received at 1100 and feedback at
  // 1150, held_ms is 60 and the round trip 90.
  const int64_t held_ms = last.arrival_time_ms - first.arrival_time_ms;
  feedback_rtt_ms_ = saturate<int32_t>(feedback.time_ms - first.send_time_ms - held_ms);
  rate_control_.AddRttSample(feedback.time_ms - last.send_time_ms);
}

// One delta per feedback: the trendline's window then spans seconds at any packet rate, and the
// detector's constants are tuned to that.
bool Gcc::detect_overuse(const DelayFeedbackResult& feedback) {
  for (const PacketFeedback& packet : feedback.packet_results) {
    const auto deltas =
        inter_arrival_.ComputeDeltas(packet.send_time_ms, packet.arrival_time_ms, feedback.time_ms);
    if (!deltas) continue;
    trendline_.Update(packet.arrival_time_ms, deltas->arrival_ms, deltas->send_ms);
    detector_.Detect(trendline_.trend(), trendline_.delta_count(), deltas->send_ms,
                     packet.arrival_time_ms);
    return true;
  }
  return false;
}

uint32_t Gcc::pop_average_sample() {
  std::lock_guard lock(mutex_);
  return jitter_.pop_average_ms();
}

void Gcc::set_estimated_bitrate(uint32_t bps, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  rate_control_.SetEstimate(bps, now_ms);
}

void Gcc::set_min_bitrate(uint32_t bps) {
  std::lock_guard lock(mutex_);
  rate_control_.SetMinBitrate(bps);
}

// The next known acknowledged rate calls Start again. The trendline, packet groups, jitter and
// usage state are kept.
void Gcc::reset() {
  std::lock_guard lock(mutex_);
  detector_ = {};
  acked_bitrate_ = {};
  rate_control_started_ = false;
}

double Gcc::get_trendline_value() const {
  std::lock_guard lock(mutex_);
  return trendline_.trend();
}

int32_t Gcc::get_trendline_delay() const {
  std::lock_guard lock(mutex_);
  return saturate<int32_t>(trendline_.accumulated_delay_ms());
}

int32_t Gcc::get_threshold() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(detector_.threshold());
}

UsageState Gcc::get_usage_state(int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  // Before the first usage is recorded, now_ms is subtracted from itself and the duration is 0.
  return {usage_, now_ms - usage_since_ms_.value_or(now_ms)};
}

std::optional<uint32_t> Gcc::get_acknowledged_bitrate() const {
  std::lock_guard lock(mutex_);
  return acked_bitrate_.bitrate_bps();
}

int32_t Gcc::get_feedback_rtt() const {
  std::lock_guard lock(mutex_);
  return feedback_rtt_ms_;
}

}  // namespace plax
