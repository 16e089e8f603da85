#include "engine/probe/rtt_statistics.h"

#include <algorithm>
#include <cmath>

namespace plax {

void RttStatistics::add(int64_t rtt_ms) {
  const int sample = static_cast<int>(std::clamp<int64_t>(rtt_ms, 0, kLimitMs));
  ++count_;
  min_ms_ = std::min(min_ms_, sample);
  max_ms_ = std::max(max_ms_, sample);
  sum_ += sample;
  square_sum_ += int64_t{sample} * sample;
}

int RttStatistics::mean_ms() const {
  return count_ == 0 ? 0 : static_cast<int>(sum_ / count_);
}

double RttStatistics::deviation_ms() const {
  if (count_ == 0) return 0;
  const double mean = mean_ms();
  return std::sqrt(static_cast<double>(square_sum_) / count_ - mean * mean);
}

}  // namespace plax
