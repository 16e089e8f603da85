/*
 * Sums how much more arrivals spread out than sends did, smooths that sum and fits a least-squares
 * line through its last 15 points. The slope stays 0 until five points are held, and each later
 * update fits it again.
 */
#include "engine/congestion/trendline_estimator.h"

#include <algorithm>
#include <cmath>

namespace plax {
namespace {

constexpr size_t kWindowPoints = 15;
constexpr size_t kMinPoints = kWindowPoints / 3;
constexpr int kMaxDeltaCount = 1000;
constexpr double kImplausibleDeltaMs = 500'000;
constexpr double kCalmDistanceMs = 300;

}  // namespace

void TrendlineEstimator::Update(int64_t arrival_ms, int64_t arrival_delta_ms,
                                int64_t send_delta_ms) {
  const auto growth_ms = static_cast<double>(arrival_delta_ms - send_delta_ms);
  delta_count_ = std::min(delta_count_ + 1, kMaxDeltaCount);
  if (!first_arrival_ms_) first_arrival_ms_ = arrival_ms;
  // A jump this large restarts the sum and the window; the last slope stands until five new points
  // have come.
  if (std::abs(growth_ms) > kImplausibleDeltaMs) {
    first_arrival_ms_ = arrival_ms;
    accumulated_delay_ms_ = 0;
    points_.clear();
    return;
  }

  // The baseline takes in the sum before this growth, so a jump is measured against the earlier
  // level: from rest, a growth of 400 gets weight 0.3 and moves the smoothed delay to 120, not 40.
  baseline_ms_ = 0.99 * baseline_ms_ + 0.01 * accumulated_delay_ms_;
  accumulated_delay_ms_ += growth_ms;
  // Far from its usual level the delay is followed faster.
  const bool calm = std::abs(accumulated_delay_ms_ - baseline_ms_) <= kCalmDistanceMs;
  const double weight = calm ? 0.1 : 0.3;
  smoothed_delay_ms_ = weight * accumulated_delay_ms_ + (1 - weight) * smoothed_delay_ms_;

  points_.push_back({static_cast<double>(arrival_ms - *first_arrival_ms_), smoothed_delay_ms_});
  if (points_.size() > kWindowPoints) points_.pop_front();
  if (points_.size() >= kMinPoints) fit_slope();
}

void TrendlineEstimator::fit_slope() {
  Point mean;
  for (const Point& point : points_) {
    mean.time_ms += point.time_ms;
    mean.delay_ms += point.delay_ms;
  }
  mean.time_ms /= static_cast<double>(points_.size());
  mean.delay_ms /= static_cast<double>(points_.size());

  double covariance = 0;
  double variance = 0;
  for (const Point& point : points_) {
    const double distance_ms = point.time_ms - mean.time_ms;
    covariance += distance_ms * (point.delay_ms - mean.delay_ms);
    variance += distance_ms * distance_ms;
  }
  // When all points share one arrival time no line can be fitted, and the old slope is kept.
  if (variance != 0) slope_ = covariance / variance;
}

}  // namespace plax
