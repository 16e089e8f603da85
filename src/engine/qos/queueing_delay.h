#pragma once

#include <algorithm>
#include <cstdint>

namespace plax {

// How much longer packets take now than at their best, from the delay that Gcc has accumulated.
class QueueingDelay {
 public:
  void update(int32_t accumulated_ms, int64_t now_ms) {
    current_ms_ = accumulated_ms;
    min_ms_ = std::min(min_ms_, accumulated_ms);
    if (excess_ms() < kTolerableMs || last_tolerable_ms_ == 0) last_tolerable_ms_ = now_ms;
  }
  // The present delay turned out to be the path's own.
  void rebase() { min_ms_ = current_ms_; }

  int32_t current_ms() const { return current_ms_; }
  int32_t min_ms() const { return min_ms_; }
  int64_t excess_ms() const { return int64_t{current_ms_} - min_ms_; }
  int64_t intolerable_for_ms(int64_t now_ms) const { return now_ms - last_tolerable_ms_; }

 private:
  static constexpr int64_t kTolerableMs = 800;

  int32_t current_ms_ = 0;
  int32_t min_ms_ = 9999;
  int64_t last_tolerable_ms_ = 0;
};

}  // namespace plax
