#pragma once

#include <cstdint>
#include <deque>

namespace plax {

// The exact minimum of the values that are at most `max_age_ms` old.
class SlidingMinimum {
 public:
  explicit SlidingMinimum(int64_t max_age_ms) : max_age_ms_(max_age_ms) {}

  // Adds a value and returns the minimum.
  uint32_t update(uint32_t value, int64_t now_ms) {
    std::erase_if(samples_, [&](const Sample& sample) {
      return sample.value >= value || now_ms - sample.time_ms > max_age_ms_;
    });
    samples_.push_back({value, now_ms});
    return samples_.front().value;
  }

  void clear() { samples_.clear(); }

 private:
  struct Sample {
    uint32_t value;
    int64_t time_ms;
  };

  int64_t max_age_ms_;
  std::deque<Sample> samples_;  // rising in time and in value
};

}  // namespace plax
