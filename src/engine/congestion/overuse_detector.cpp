/*
 * Scales the delay trend by the number of deltas behind it and compares that level with an
 * adaptive threshold. Overuse must last and must not be easing before it is declared; underuse and
 * normal are declared at once.
 */
#include "engine/congestion/overuse_detector.h"

#include <algorithm>
#include <cmath>

namespace plax {
namespace {

constexpr int kFullConfidenceDeltas = 60;
constexpr double kOverusingTimeMs = 10;
constexpr double kUnderuseLevel = -6;
constexpr double kThresholdUpRate = 0.01;
constexpr double kThresholdDownRate = 0.00018;
constexpr double kSpikeDistance = 15;
constexpr double kMinThreshold = 6;
constexpr double kMaxThreshold = 600;
constexpr int64_t kMaxAdaptationStepMs = 100;

}  // namespace

void PLAX_OveruseDetector::Detect(double trend, int delta_count, int64_t send_delta_ms,
                                  int64_t arrival_ms) {
  if (delta_count < 2) return;
  trend = std::clamp(trend, -1.0, 1.0);
  // A trend of 0.25 over 60 or more deltas gives level 15, above the initial threshold of 12.5;
  // over 20 deltas it gives only 5.
  const double level = std::min(delta_count, kFullConfidenceDeltas) * trend;

  if (level >= threshold_) {
    // The threshold is taken to have been crossed half way between the two groups.
    const auto delta_ms = static_cast<double>(send_delta_ms);
    time_over_threshold_ms_ =
        time_over_threshold_ms_ ? *time_over_threshold_ms_ + delta_ms : delta_ms / 2;
    // Until this holds, the earlier hypothesis stands. Restarting the time at 0 makes a repeated
    // verdict wait for more than 10 ms again.
    if (*time_over_threshold_ms_ > kOverusingTimeMs && trend >= previous_trend_) {
      time_over_threshold_ms_ = 0;
      hypothesis_ = BandwidthUsage::kOverusing;
    }
  } else {
    time_over_threshold_ms_.reset();
    hypothesis_ = level < kUnderuseLevel ? BandwidthUsage::kUnderusing : BandwidthUsage::kNormal;
  }
  previous_trend_ = trend;
  // A draining queue is no noise, and must not make the detector deaf.
  adapt_threshold(level < kUnderuseLevel ? 0 : std::abs(level), arrival_ms);
}

void PLAX_OveruseDetector::adapt_threshold(double magnitude, int64_t arrival_ms) {
  const int64_t elapsed_ms =
      std::min(arrival_ms - last_adaptation_ms_.value_or(arrival_ms), kMaxAdaptationStepMs);
  last_adaptation_ms_ = arrival_ms;
  // Spikes are left out of the adaptation, but their time has already been recorded, so the next
  // step does not cover it.
  if (magnitude > threshold_ + kSpikeDistance) return;
  const double rate = magnitude < threshold_ ? kThresholdDownRate : kThresholdUpRate;
  // From 12.5, a magnitude of 22.5 over 100 ms lifts the threshold by 10, while a magnitude of 0
  // lowers it by only 0.225.
  threshold_ += rate * (magnitude - threshold_) * static_cast<double>(elapsed_ms);
  threshold_ = std::clamp(threshold_, kMinThreshold, kMaxThreshold);
}

}  // namespace plax
