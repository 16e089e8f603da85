/*
 * Cuts the stream of acknowledged packets into time windows and blends the rate of each closed
 * window into a running estimate. Update passes every packet to advance_window, which yields a
 * sample only when a window closes. The first sample becomes the estimate outright; later ones
 * come from shorter windows and are weighted by a variance carried along.
 */
#include "engine/congestion/acked_bitrate_estimator.h"

#include <cmath>

#include "engine/congestion/saturate.h"

namespace plax {
namespace {

constexpr int64_t kFirstWindowMs = 500;
constexpr int64_t kWindowMs = 150;

}  // namespace

void AckedBitrateEstimator::Update(int64_t arrival_ms, uint32_t bytes) {
  const auto sample_kbps = advance_window(arrival_ms, estimate_kbps_ ? kWindowMs : kFirstWindowMs);
  // Added after the window check, so the packet that closes a window counts towards the next.
  window_bytes_ += bytes;
  if (!sample_kbps) return;
  // The uncertainty is relative to the estimate, so an estimate of 0 could never be left.
  if (!estimate_kbps_ || *estimate_kbps_ <= 0) {
    estimate_kbps_ = sample_kbps;
    return;
  }
  // With an estimate of 1000, a sample of 500 and a variance of 50: uncertainty 5, squared 25, so
  // (25 * 1000 + 55 * 500) / 80 = 656 kbps.
  const float uncertainty = 10 * std::abs(*estimate_kbps_ - *sample_kbps) / *estimate_kbps_;
  const float sample_variance = uncertainty * uncertainty;
  const float predicted_variance = variance_ + 5;
  const float total_variance = sample_variance + predicted_variance;
  estimate_kbps_ =
      (sample_variance * *estimate_kbps_ + predicted_variance * *sample_kbps) / total_variance;
  variance_ = sample_variance * predicted_variance / total_variance;
}

std::optional<uint32_t> AckedBitrateEstimator::bitrate_bps() const {
  if (!estimate_kbps_) return std::nullopt;
  return saturate<uint32_t>(*estimate_kbps_ * 1000);
}

std::optional<float> AckedBitrateEstimator::advance_window(int64_t arrival_ms, int64_t window_ms) {
  const int64_t gap_ms = arrival_ms - previous_arrival_ms_.value_or(arrival_ms);
  previous_arrival_ms_ = arrival_ms;
  window_elapsed_ms_ += gap_ms;
  // After a step back in time or a gap longer than the window, the gathered bytes no longer match
  // the elapsed time, so they are dropped without a sample.
  if (gap_ms < 0 || gap_ms > window_ms) {
    window_bytes_ = 0;
    window_elapsed_ms_ = gap_ms < 0 ? 0 : window_elapsed_ms_ % window_ms;
  }
  if (window_elapsed_ms_ < window_ms) return std::nullopt;

  const float kbps = 8 * static_cast<float>(window_bytes_) / static_cast<float>(window_ms);
  window_elapsed_ms_ -= window_ms;
  window_bytes_ = 0;
  return kbps;
}

}  // namespace plax
