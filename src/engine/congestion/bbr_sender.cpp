#include "engine/congestion/bbr_sender.h"

#include <algorithm>
#include <array>

#include "base/engine_log.h"
#include "engine/congestion/saturate.h"

namespace plax {
namespace {

constexpr float kProbeGain = 1.25f;
constexpr std::array kGainCycle{kProbeGain, 0.75f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.f};
constexpr float kProbeWindowGain = 2;
constexpr uint32_t kInitialWindow = 5'840;
constexpr uint32_t kMinTargetWindow = 8'000;
constexpr uint32_t kMaxWindow = 6'000'000;
constexpr int64_t kMaxCallRoundMs = 800;
constexpr int kRoundsWithoutGrowthToLeaveStartup = 3;
constexpr int32_t kStandingQueueMs = 100;

int64_t bytes_in(int64_t ms, uint32_t bps) {
  return ms * bps / 8000;
}

}  // namespace

NetworkControlUpdate BbrSender::on_network_feedback(const DelayFeedbackResult& feedback) {
  std::lock_guard lock(mutex_);
  NetworkControlUpdate update;
  if (!feedback.packet_results.empty()) {
    jitter_.update(feedback.packet_results);
    const BbrCongestionEvent event{feedback, feedback.packet_results.back().long_sequence,
                                   rtt_.on_feedback(feedback)};
    OnCongestionEvent(event);
    update.smallest_rtt_sample_ms = event.rtt.smallest_ms;
    update.largest_rtt_sample_ms = event.rtt.largest_ms;
    update.bytes_in_flight = feedback.bytes_in_flight;
    update.delivery_rate_bps = feedback.delivery_rate_bps;
  }
  update.loss_compensation = loss_compensation_;
  update.bandwidth_bps = bandwidth_.estimate_bps();
  update.min_rtt_ms = rtt_.min_rtt_ms();
  update.excess_feedback_delay_ms = rtt_.excess_feedback_delay_ms();
  update.random_loss_percent = RandomLossPercent();
  return update;
}

uint32_t BbrSender::pop_average_sample() {
  std::lock_guard lock(mutex_);
  return jitter_.pop_average_ms();
}

void BbrSender::on_sent_packet(const SentPacketInfo& packet) {
  std::lock_guard lock(mutex_);
  last_sent_sequence_ = packet.long_sequence;
  if (in_flight_time_ms_) {
    const int64_t drained = DrainedSince(packet.send_time_ms);
    bytes_in_flight_ = std::max<int64_t>(bytes_in_flight_ + packet.size - drained, 0);
    if (WindowFull()) bandwidth_.on_window_filled(packet.send_time_ms);
  }
  in_flight_time_ms_ = packet.send_time_ms;
}

bool BbrSender::can_send() const {
  std::lock_guard lock(mutex_);
  return bytes_in_flight_ < congestion_window_;
}

bool BbrSender::can_send_at(int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  return bytes_in_flight_ - DrainedSince(now_ms) < congestion_window_;
}

void BbrSender::set_initial_bandwidth(uint32_t min_bps, uint32_t max_bps) {
  std::lock_guard lock(mutex_);
  least_call_bps_ = min_bps;
  bandwidth_.set_ceiling(max_bps);
  low_bandwidth_bps_ = 40'000;
}

bool BbrSender::in_slow_start() const {
  std::lock_guard lock(mutex_);
  return mode_ == BbrMode::kStartup;
}

uint32_t BbrSender::get_pacing_rate() const {
  std::lock_guard lock(mutex_);
  return pacing_rate_bps_ != 0 ? pacing_rate_bps_ : InitialPacingRate();
}

uint32_t BbrSender::get_congestion_window() const {
  std::lock_guard lock(mutex_);
  return congestion_window_;
}

void BbrSender::set_mode(ControllerMode mode) {
  std::lock_guard lock(mutex_);
  controller_mode_ = mode;
  mode_ = BbrMode::kStartup;
  pacing_gain_ = window_gain_ = kStartupGain;
}

void BbrSender::OnCongestionEvent(const BbrCongestionEvent& event) {
  const DelayFeedbackResult& feedback = event.feedback;
  const int64_t now_ms = feedback.time_ms;
  const bool acknowledged = feedback.bytes_acknowledged > 0;
  bytes_in_flight_ = feedback.bytes_in_flight;
  in_flight_time_ms_ = now_ms;
  if (round_start_ms_ == 0) round_start_ms_ = now_ms;

  const bool new_round = acknowledged && StartRoundIfDue(event);
  if (acknowledged) UpdateBandwidthAndMinRtt(event);
  if (mode_ == BbrMode::kProbeBw) {
    UpdateLossFloor(feedback);
    UpdateGainCyclePhase(now_ms);
    rtt_.update_floor(event.rtt, event.last_acked_sequence);
  }
  if (new_round && !full_bandwidth_reached_) CheckFullBandwidth();
  LeaveStartupOrDrain(now_ms);

  CalculatePacingRate(event.rtt);
  CalculateCongestionWindow(now_ms);
  bandwidth_.raise_drain_rate(feedback.delivery_rate_bps);
  if (acknowledged) {
    bandwidth_.add_saturation_sample(feedback.delivery_rate_bps,
                                     WindowFull() || QueueStanding(event.rtt), now_ms);
  }
  previous_loss_percent_ = feedback.loss_percent;
}

bool BbrSender::StartRoundIfDue(const BbrCongestionEvent& event) {
  const int64_t now_ms = event.feedback.time_ms;
  const bool overdue = is_call() && now_ms - round_start_ms_ > kMaxCallRoundMs;
  if (event.last_acked_sequence <= round_end_sequence_ && !overdue) return false;
  ++round_count_;
  round_end_sequence_ = last_sent_sequence_;
  round_start_ms_ = now_ms;
  return true;
}

void BbrSender::UpdateBandwidthAndMinRtt(const BbrCongestionEvent& event) {
  if (event.feedback.delivery_rate_bps == 0) return;
  bandwidth_.add_round_sample(event.feedback.delivery_rate_bps, round_count_);
  // A round trip under a millisecond reads as 0, which says nothing of the spread. The rate that
  // came back is good all the same: without it the estimate of such a path would never grow.
  if (event.rtt.smallest_ms != 0) rtt_.adopt(event.rtt);
}

// The loss that remains while the queue is drained is not of our making.
void BbrSender::UpdateLossFloor(const DelayFeedbackResult& feedback) {
  smoothed_loss_percent_ = smoothed_loss_percent_
                               ? 0.8f * *smoothed_loss_percent_ + 0.2f * feedback.loss_percent
                               : feedback.loss_percent;
  loss_floor_.Update(saturate<int32_t>(*smoothed_loss_percent_), feedback.time_ms);
}

// A phase above 1 lasts until it has filled its window and one below 1 until the queue is gone.
void BbrSender::UpdateGainCyclePhase(int64_t now_ms) {
  const int64_t in_phase_ms = now_ms - cycle_start_ms_;
  const float drain_gain = DrainToTargetGain();
  // What is in flight went out at the loss-compensated rate, as the target window allows for. Held
  // to the bare share of the pipe, a draining phase would never end on a lossy path: its own
  // compensated rate keeps more than that in flight, and no other phase would ever probe again.
  const uint32_t drained_window = BdpWindow(drain_gain + loss_compensation_ - 1);
  bool advance = false;
  if (pacing_gain_ > 1) {
    advance = in_phase_ms > std::max(rtt_.jittered_rtt_ms(), 2 * rtt_.spread_ms()) &&
              bytes_in_flight_ >= BdpWindow(pacing_gain_);
  } else if (pacing_gain_ < 1) {
    advance = bytes_in_flight_ <= drained_window;
  } else {
    advance = in_phase_ms > rtt_.min_rtt_or_default_ms();
  }
  ELOG_DETAIL(
      kTrace,
      "core_info adv_gain:%d, pacing_rate:%u, min_rtt:%d, bw:%u, pacing_gain:%f, offset:%d, "
      "drain_to_target_gain:%f, inflight:%u, cwnd_new:%u, cwnd:%u",
      advance, pacing_rate_bps_, rtt_.min_rtt_ms(), bandwidth_.estimate_bps(), pacing_gain_,
      static_cast<int>(cycle_offset_), drain_gain, saturate<uint32_t>(bytes_in_flight_),
      drained_window, congestion_window_);
  if (!advance) return;
  cycle_offset_ = (cycle_offset_ + 1) % kGainCycle.size();
  cycle_start_ms_ = now_ms;
  pacing_gain_ = kGainCycle[cycle_offset_];
}

void BbrSender::CheckFullBandwidth() {
  // Below the rate the call starts at, flat rounds only say how little the call has sent yet (its
  // first second may be voice alone): the path is full only once the window is.
  if (bandwidth_.estimate_bps() < least_call_bps_ && !WindowFull() &&
      previous_loss_percent_ < 100) {
    return;
  }
  if (bandwidth_.estimate_bps() >= saturate<uint32_t>(1.25 * bandwidth_at_last_round_bps_)) {
    bandwidth_at_last_round_bps_ = bandwidth_.estimate_bps();
    rounds_without_growth_ = 0;
    return;
  }
  full_bandwidth_reached_ = ++rounds_without_growth_ >= kRoundsWithoutGrowthToLeaveStartup ||
                            previous_loss_percent_ >= 100;
}

void BbrSender::LeaveStartupOrDrain(int64_t now_ms) {
  if (mode_ == BbrMode::kStartup && full_bandwidth_reached_) {
    mode_ = BbrMode::kDrain;
    pacing_gain_ = 1 / kStartupGain;
    window_gain_ = kStartupGain;
  }
  if (mode_ == BbrMode::kDrain && bytes_in_flight_ <= BdpWindow(1)) EnterProbeBandwidthMode(now_ms);
}

void BbrSender::EnterProbeBandwidthMode(int64_t now_ms) {
  mode_ = BbrMode::kProbeBw;
  window_gain_ = kProbeWindowGain;
  // Any phase but the draining one: the queue has just been drained.
  cycle_offset_ = random_() % (kGainCycle.size() - 1);
  if (cycle_offset_ >= 1) ++cycle_offset_;
  cycle_start_ms_ = now_ms;
  pacing_gain_ = kGainCycle[cycle_offset_];
}

void BbrSender::CalculatePacingRate(const RttSamples& rtt) {
  const uint32_t bandwidth_bps = bandwidth_.estimate_bps();
  if (bandwidth_bps == 0) return;
  loss_compensation_ = 1 / (1 - static_cast<float>(RandomLossPercent()) / 100);

  double factor = pacing_gain_ * loss_compensation_;
  if (pacing_gain_ > 1) {
    factor = mode_ == BbrMode::kProbeBw ? std::min(factor, 3.0) : pacing_gain_;
  } else if (pacing_gain_ < 1) {
    if (is_call() && rtt.smallest_ms > 600) factor *= 0.7;
  } else if (is_call() && bytes_in_flight_ > BdpWindow(1)) {
    factor *= 0.9;
  }
  const auto target_bps = saturate<uint32_t>(bandwidth_bps * factor);

  if (full_bandwidth_reached_) {
    pacing_rate_bps_ = target_bps;
  } else if (pacing_rate_bps_ == 0 && rtt_.min_rtt_ms() != 0) {
    pacing_rate_bps_ = InitialPacingRate();
  } else {
    pacing_rate_bps_ = std::max(pacing_rate_bps_, target_bps);
  }
}

void BbrSender::CalculateCongestionWindow(int64_t now_ms) {
  const bool hold_back = pacing_gain_ <= 1 && bandwidth_.saturated_recently(now_ms);
  congestion_window_ = std::min(hold_back ? BdpWindow(1) : TargetWindow(window_gain_), kMaxWindow);
  if (bytes_in_flight_ >= TargetWindow(kProbeWindowGain)) rtt_.mark_full(last_sent_sequence_);
  if (bytes_in_flight_ <= BdpWindow(1)) rtt_.mark_drained(last_sent_sequence_);
}

uint32_t BbrSender::TargetWindow(float gain) const {
  // On a slow path a few packets fill the pipe, so the window is given more time to cover.
  int32_t floor_ms = 50;
  if (mode_ == BbrMode::kStartup) {
    floor_ms = 200;
  } else if (bandwidth_.estimate_bps() <= low_bandwidth_bps_) {
    floor_ms = is_call() ? 300 : 500;
  }
  int32_t jittered_ms = rtt_.jittered_rtt_ms();
  if (pacing_gain_ == kProbeGain) jittered_ms = static_cast<int32_t>(1.25 * jittered_ms);
  const int32_t rtt_ms = std::max({rtt_.min_rtt_or_default_ms(), floor_ms, jittered_ms});
  return std::max(WindowFor(gain, rtt_ms, loss_compensation_ - 1), kMinTargetWindow);
}

uint32_t BbrSender::BdpWindow(float gain) const {
  return std::max(WindowFor(gain, std::max(rtt_.min_rtt_or_default_ms(), 50), 0), kMinWindow);
}

uint32_t BbrSender::WindowFor(float gain, int64_t rtt_ms, float extra_gain) const {
  const uint32_t bps = bandwidth_.estimate_bps();
  const auto pipe = static_cast<float>(bytes_in(rtt_ms, bps));
  const auto unreported = static_cast<float>(bytes_in(rtt_.excess_feedback_delay_ms(), bps));
  const auto window = saturate<uint32_t>((gain + extra_gain) * pipe + unreported);
  return window != 0 ? window : saturate<uint32_t>(gain * kInitialWindow);
}

bool BbrSender::QueueStanding(const RttSamples& rtt) const {
  // Outside the start, where the minimum is known. It may well be 0 on a path of under a
  // millisecond.
  return is_call() && mode_ != BbrMode::kStartup &&
         rtt.smallest_ms > rtt_.min_rtt_ms() + kStandingQueueMs;
}

// Feedback comes only every 100 ms or more; until then the path is taken to keep delivering.
int64_t BbrSender::DrainedSince(int64_t now_ms) const {
  if (!in_flight_time_ms_) return 0;
  const int64_t elapsed_ms = std::max<int64_t>(now_ms - *in_flight_time_ms_, 0);
  return bytes_in(elapsed_ms, bandwidth_.drain_rate_bps());
}

bool BbrSender::WindowFull() const {
  return bytes_in_flight_ >= std::min(TargetWindow(window_gain_), kMaxWindow);
}

// A long minimum round trip is likely to hide a queue, so a call drains deeper below it.
float BbrSender::DrainToTargetGain() const {
  const int32_t min_rtt_ms = rtt_.min_rtt_ms();
  if (!is_call() || min_rtt_ms < 200) return 0.9f;
  if (min_rtt_ms < 400) return 0.8f;
  return min_rtt_ms < 800 ? 0.7f : 0.5f;
}

uint32_t BbrSender::InitialPacingRate() const {
  return saturate<uint32_t>(0.4 * bandwidth_.ceiling_bps());
}

int32_t BbrSender::RandomLossPercent() const {
  // Total loss cannot be compensated for.
  return static_cast<int32_t>(std::min<int64_t>(loss_floor_.second_best(), 99));
}

}  // namespace plax
