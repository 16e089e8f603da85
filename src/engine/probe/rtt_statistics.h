#pragma once

#include <cstdint>

namespace plax {

// Sums up round-trip samples. Without any, the minimum is kLimitMs and all else is 0.
class RttStatistics {
 public:
  // No task waits this long, so samples are held to it.
  static constexpr int kLimitMs = 60'000;

  void add(int64_t rtt_ms);

  int count() const { return count_; }
  int min_ms() const { return min_ms_; }
  int max_ms() const { return max_ms_; }
  int mean_ms() const;
  // From the truncated mean, which makes it larger than the true standard deviation. Applications
  // and the report service are used to these figures.
  double deviation_ms() const;

 private:
  int count_ = 0;
  int min_ms_ = kLimitMs;
  int max_ms_ = 0;
  int64_t sum_ = 0;
  int64_t square_sum_ = 0;
};

}  // namespace plax
