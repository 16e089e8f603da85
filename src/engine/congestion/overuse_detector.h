#pragma once

#include <cstdint>
#include <optional>

#include "engine/congestion/network_types.h"

namespace plax {

// Judges the delay trend against a threshold that adapts to the path's usual noise.
class PLAX_OveruseDetector {
 public:
  void Detect(double trend, int delta_count, int64_t send_delta_ms, int64_t arrival_ms);

  BandwidthUsage hypothesis() const { return hypothesis_; }
  double threshold() const { return threshold_; }

 private:
  void adapt_threshold(double magnitude, int64_t arrival_ms);

  BandwidthUsage hypothesis_ = BandwidthUsage::kNormal;
  double threshold_ = 12.5;
  double previous_trend_ = 0;
  std::optional<double> time_over_threshold_ms_;
  std::optional<int64_t> last_adaptation_ms_;
};

}  // namespace plax
