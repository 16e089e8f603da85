#include "engine/video/rtt_filter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace PLAX {
namespace {

constexpr int64_t kMaxRttMs = 3000;
constexpr int kMaxSampleWeight = 35;
constexpr double kJumpDeviations = 2.5;
constexpr double kDriftDeviations = 3.5;
constexpr size_t kSamplesOfAChange = 5;

}  // namespace

void RttFilter::update(int64_t rtt_ms) {
  if (rtt_ms <= 0 && sample_weight_ == 1) return;
  rtt_ms = std::min(rtt_ms, kMaxRttMs);

  const double old_mean_ms = mean_ms_;
  const double old_variance = variance_;
  const double gain = 1.0 / sample_weight_;
  sample_weight_ = std::min(sample_weight_ + 1, kMaxSampleWeight);
  mean_ms_ += gain * (rtt_ms - mean_ms_);
  variance_ += gain * (std::pow(rtt_ms - mean_ms_, 2) - variance_);
  max_ms_ = std::max(max_ms_, rtt_ms);

  if (believes(rtt_ms)) return watch_drift(rtt_ms);
  mean_ms_ = old_mean_ms;
  variance_ = old_variance;
}

// False for an outlier that may be the start of a jump.
bool RttFilter::believes(int64_t rtt_ms) {
  if (std::abs(rtt_ms - mean_ms_) <= kJumpDeviations * std::sqrt(variance_)) {
    jump_samples_.clear();
    return true;
  }
  if (const bool up = rtt_ms > mean_ms_; up != jumping_up_) {
    jumping_up_ = up;
    jump_samples_.clear();
  }
  jump_samples_.push_back(rtt_ms);
  if (jump_samples_.size() < kSamplesOfAChange) return false;
  restart_from(jump_samples_);
  return true;
}

void RttFilter::watch_drift(int64_t rtt_ms) {
  if (max_ms_ - mean_ms_ <= kDriftDeviations * std::sqrt(variance_)) return drift_samples_.clear();
  drift_samples_.push_back(rtt_ms);
  if (drift_samples_.size() == kSamplesOfAChange) restart_from(drift_samples_);
}

void RttFilter::restart_from(std::vector<int64_t>& samples) {
  mean_ms_ = std::accumulate(samples.begin(), samples.end(), 0.0) / samples.size();
  max_ms_ = std::ranges::max(samples);
  sample_weight_ = kSamplesOfAChange + 1;
  samples.clear();
}

}  // namespace PLAX
