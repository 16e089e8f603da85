#pragma once

#include <cstdint>
#include <vector>

namespace PLAX {

// A cautious round-trip time: the largest seen since the link last changed. A change is five
// samples in a row that lie far to one side of the mean, or that leave the maximum far above it.
class RttFilter {
 public:
  void update(int64_t rtt_ms);
  int64_t rtt_ms() const { return max_ms_; }

 private:
  bool believes(int64_t rtt_ms);
  void watch_drift(int64_t rtt_ms);
  void restart_from(std::vector<int64_t>& samples);

  double mean_ms_ = 0;
  double variance_ = 0;
  int64_t max_ms_ = 0;
  int sample_weight_ = 1;
  bool jumping_up_ = false;
  std::vector<int64_t> jump_samples_;
  std::vector<int64_t> drift_samples_;
};

}  // namespace PLAX
