#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace plax {

// Fits a line through the recent queueing delay. Its slope says whether the queue grows.
class TrendlineEstimator {
 public:
  void Update(int64_t arrival_ms, int64_t arrival_delta_ms, int64_t send_delta_ms);

  // The slope, scaled for comparison with the overuse threshold.
  double trend() const { return slope_ * kThresholdGain; }
  double accumulated_delay_ms() const { return accumulated_delay_ms_; }
  int delta_count() const { return delta_count_; }

 private:
  static constexpr double kThresholdGain = 4;

  struct Point {
    double time_ms = 0;
    double delay_ms = 0;
  };

  void fit_slope();

  int delta_count_ = 0;
  std::optional<int64_t> first_arrival_ms_;
  double accumulated_delay_ms_ = 0;
  double smoothed_delay_ms_ = 0;
  double baseline_ms_ = 0;
  std::deque<Point> points_;
  double slope_ = 0;
};

}  // namespace plax
