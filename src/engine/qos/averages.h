#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/congestion/saturate.h"

namespace plax {

// Moves a whole-numbered average a tenth of the way to `sample`, rounding down.
template <typename Integer>
Integer smooth_by_tenth(Integer average, Integer sample) {
  return saturate<Integer>(0.9 * average + 0.1 * sample);
}

// The mean of the samples since it was last taken.
class PeriodMean {
 public:
  void add(double sample, double weight = 1) {
    sum_ += sample * weight;
    weight_ += weight;
  }
  double weight() const { return weight_; }

  // Nothing for a period without samples.
  std::optional<double> take() {
    const PeriodMean period = std::exchange(*this, {});
    if (period.weight_ <= 0) return std::nullopt;
    return period.sum_ / period.weight_;
  }

 private:
  double sum_ = 0;
  double weight_ = 0;
};

// Tells when a condition has held without a break for longer than a given time.
class HoldTimer {
 public:
  // The condition is taken to have begun right after the last call at which it did not hold.
  bool held_longer_than(int64_t limit_ms, bool condition, int64_t now_ms) {
    if (!condition || !since_ms_) since_ms_ = now_ms;
    return now_ms - *since_ms_ > limit_ms;
  }
  int64_t held_ms(int64_t now_ms) const { return now_ms - since_ms_.value_or(now_ms); }
  void restart(int64_t now_ms) { since_ms_ = now_ms; }

 private:
  std::optional<int64_t> since_ms_;
};

}  // namespace plax
