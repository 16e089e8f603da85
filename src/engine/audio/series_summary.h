/*
 * Summarises a series without storing it: add updates running totals, from which the mean, cut to
 * a whole number, and the deviation are worked out on request.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plax {

// Range, mean and deviation of a series of small integers; all 0 while it is empty.
class SeriesSummary {
 public:
  void add(int value) {
    min_ = count_ == 0 ? value : std::min(min_, value);
    max_ = count_ == 0 ? value : std::max(max_, value);
    ++count_;
    sum_ += value;
    sum_of_squares_ += static_cast<double>(value) * value;
  }

  int64_t count() const { return count_; }
  int min() const { return min_; }
  int max() const { return max_; }
  int mean() const { return count_ == 0 ? 0 : static_cast<int>(sum_ / count_); }
  int deviation() const {
    if (count_ == 0) return 0;
    const double mean = static_cast<double>(sum_) / count_;
    // For 10 and 20 this is sqrt(250 - 225) = 5. Rounding can take the difference just below 0,
    // where the root would be NaN.
    return static_cast<int>(std::sqrt(std::max(sum_of_squares_ / count_ - mean * mean, 0.0)));
  }

 private:
  int64_t count_ = 0;
  int64_t sum_ = 0;
  double sum_of_squares_ = 0;
  int min_ = 0;
  int max_ = 0;
};

}  // namespace plax
