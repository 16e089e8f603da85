#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/congestion/acked_bitrate_estimator.h"
#include "engine/congestion/aimd_rate_control.h"
#include "engine/congestion/arrival_jitter.h"
#include "engine/congestion/inter_arrival.h"
#include "engine/congestion/network_controller.h"
#include "engine/congestion/overuse_detector.h"
#include "engine/congestion/trendline_estimator.h"

namespace plax {

// The delay-gradient controller: it watches whether the queueing delay grows and answers with a
// target bitrate. It has no window and no pacing rate of its own.
class Gcc final : public NetworkControllerInterface {
 public:
  NetworkControlUpdate on_network_feedback(const DelayFeedbackResult& feedback) override;
  uint32_t pop_average_sample() override;
  void set_estimated_bitrate(uint32_t bps, int64_t now_ms) override;
  void set_min_bitrate(uint32_t bps) override;
  void reset() override;
  double get_trendline_value() const override;
  int32_t get_trendline_delay() const override;
  int32_t get_threshold() const override;
  UsageState get_usage_state(int64_t now_ms) const override;
  std::optional<uint32_t> get_acknowledged_bitrate() const override;
  int32_t get_feedback_rtt() const override;

 private:
  void update_rtt(const DelayFeedbackResult& feedback);
  // False when the feedback completed no packet group.
  bool detect_overuse(const DelayFeedbackResult& feedback);

  mutable std::mutex mutex_;  // guards everything below
  ArrivalJitter jitter_;
  AckedBitrateEstimator acked_bitrate_;
  InterArrival inter_arrival_;
  TrendlineEstimator trendline_;
  PLAX_OveruseDetector detector_;
  AimdRateControl rate_control_;
  bool rate_control_started_ = false;
  BandwidthUsage usage_ = BandwidthUsage::kNormal;
  std::optional<int64_t> usage_since_ms_;
  int32_t feedback_rtt_ms_ = -1;
};

}  // namespace plax
