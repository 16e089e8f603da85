#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

#include "engine/congestion/arrival_jitter.h"
#include "engine/congestion/bbr_bandwidth_model.h"
#include "engine/congestion/bbr_rtt_model.h"
#include "engine/congestion/network_controller.h"

namespace plax {

// BBR for real-time media: it models the path's bandwidth and round trip from delay feedback and
// derives a pacing rate and a congestion window. Loss only raises the rate by what is lost at
// random, and there is no phase that probes for the round trip, since that would stall the media.
class BbrSender final : public NetworkControllerInterface {
 public:
  // `seed` picks the phase in which the gain cycle starts.
  explicit BbrSender(uint32_t seed) : random_(seed) {}

  NetworkControlUpdate on_network_feedback(const DelayFeedbackResult& feedback) override;
  uint32_t pop_average_sample() override;
  void on_sent_packet(const SentPacketInfo& packet) override;
  bool can_send() const override;
  bool can_send_at(int64_t now_ms) const override;
  void set_initial_bandwidth(uint32_t min_bps, uint32_t max_bps) override;
  bool in_slow_start() const override;
  uint32_t get_pacing_rate() const override;
  uint32_t get_congestion_window() const override;
  void set_mode(ControllerMode mode) override;

 private:
  enum class BbrMode { kStartup, kDrain, kProbeBw };

  struct BbrCongestionEvent {
    const DelayFeedbackResult& feedback;
    int64_t last_acked_sequence;
    RttSamples rtt;
  };

  static constexpr float kStartupGain = 2.885f;
  static constexpr uint32_t kMinWindow = 800;

  void OnCongestionEvent(const BbrCongestionEvent& event);
  bool StartRoundIfDue(const BbrCongestionEvent& event);
  void UpdateBandwidthAndMinRtt(const BbrCongestionEvent& event);
  void UpdateLossFloor(const DelayFeedbackResult& feedback);
  void UpdateGainCyclePhase(int64_t now_ms);
  void CheckFullBandwidth();
  void LeaveStartupOrDrain(int64_t now_ms);
  void EnterProbeBandwidthMode(int64_t now_ms);
  void CalculatePacingRate(const RttSamples& rtt);
  void CalculateCongestionWindow(int64_t now_ms);

  // The window for `gain` with room for jitter and random loss, and the plain one.
  uint32_t TargetWindow(float gain) const;
  uint32_t BdpWindow(float gain) const;
  uint32_t WindowFor(float gain, int64_t rtt_ms, float extra_gain) const;
  bool WindowFull() const;
  // What has left the path since bytes in flight were last counted.
  int64_t DrainedSince(int64_t now_ms) const;
  // Even the quickest packet of the feedback waited in a queue. What was delivered is then all that
  // the path carries, as surely as with a full window: the window itself follows the queue's delay,
  // so a sudden fall of the capacity would otherwise be believed only rounds later.
  bool QueueStanding(const RttSamples& rtt) const;
  float DrainToTargetGain() const;
  uint32_t InitialPacingRate() const;
  int32_t RandomLossPercent() const;
  bool is_call() const { return controller_mode_ == ControllerMode::kCall; }

  mutable std::mutex mutex_;  // guards everything below
  std::minstd_rand random_;
  ControllerMode controller_mode_ = ControllerMode::kCall;
  BbrBandwidthModel bandwidth_;
  BbrRttModel rtt_;
  ArrivalJitter jitter_;
  uint32_t low_bandwidth_bps_ = 50'000;
  uint32_t least_call_bps_ = 0;  // the rate the call starts at, from set_initial_bandwidth

  int64_t round_count_ = 0;
  int64_t round_end_sequence_ = 0;
  int64_t round_start_ms_ = 0;

  std::optional<float> smoothed_loss_percent_;
  WindowedFilter loss_floor_{5'000, 10};
  float loss_compensation_ = 1;
  float previous_loss_percent_ = 0;

  BbrMode mode_ = BbrMode::kStartup;
  float pacing_gain_ = kStartupGain;
  float window_gain_ = kStartupGain;
  size_t cycle_offset_ = 0;
  int64_t cycle_start_ms_ = 0;
  bool full_bandwidth_reached_ = false;
  int rounds_without_growth_ = 0;
  uint32_t bandwidth_at_last_round_bps_ = 0;

  uint32_t congestion_window_ = kMinWindow;
  uint32_t pacing_rate_bps_ = 0;
  int64_t bytes_in_flight_ = 0;
  int64_t last_sent_sequence_ = 0;
  std::optional<int64_t> in_flight_time_ms_;  // when bytes_in_flight_ was last brought up to date
};

}  // namespace plax
