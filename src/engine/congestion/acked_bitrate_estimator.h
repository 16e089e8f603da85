#pragma once

#include <cstdint>
#include <optional>

namespace plax {

// The rate at which the receiver gets our bytes: a Bayesian estimate over short windows, which
// trusts a window less the further it lies from the estimate.
class AckedBitrateEstimator {
 public:
  void Update(int64_t arrival_ms, uint32_t bytes);
  // Nothing until the first window has closed.
  std::optional<uint32_t> bitrate_bps() const;

 private:
  // The rate of the window that this packet closes, if it closes one.
  std::optional<float> advance_window(int64_t arrival_ms, int64_t window_ms);

  int64_t window_bytes_ = 0;
  int64_t window_elapsed_ms_ = 0;
  std::optional<int64_t> previous_arrival_ms_;
  std::optional<float> estimate_kbps_;
  float variance_ = 50;
};

}  // namespace plax
