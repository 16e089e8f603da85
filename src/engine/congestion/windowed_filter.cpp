/*
 * Tracks extremes of recent samples in two ways: a time-windowed minimum held in three ranked
 * samples, and a plain list of one value per key that is scanned on demand.
 */
#include "engine/congestion/windowed_filter.h"

#include <algorithm>

namespace plax {

WindowedFilter::WindowedFilter(int64_t window_ms, int64_t initial)
    : window_ms_(window_ms), initial_(initial) {
  samples_.fill({initial, 0});
}

void WindowedFilter::Update(int64_t value, int64_t now_ms) {
  const Sample sample{value, now_ms};
  auto& [first, second, third] = samples_;
  if (first.value == initial_ || value <= first.value || now_ms - third.time_ms > window_ms_) {
    samples_.fill(sample);
    return;
  }

  if (value <= second.value) second = sample;
  if (value <= third.value) third = sample;

  if (now_ms - first.time_ms > window_ms_) {
    samples_ = {second, third, sample};
    // The names refer to the array's slots, so this tests the sample just promoted and moves up
    // once more if it has expired too.
    if (now_ms - first.time_ms > window_ms_) samples_ = {second, third, third};
  } else if (second.value == first.value && now_ms - second.time_ms > window_ms_ / 4) {
    // The runner-up still equals the best after a quarter of the window, so a later sample
    // replaces it: with a window of 1000 ms, from 251 ms on.
    second = third = sample;
  } else if (third.value == second.value && now_ms - third.time_ms > window_ms_ / 2) {
    third = sample;
  }
}

void WindowedFilterRealMax::Update(uint32_t value, int64_t key) {
  if (key == last_key_) {
    values_.back() = std::max(values_.back(), value);
    return;
  }
  // Only the latest key is remembered, so a key that returns after another one takes a new place.
  last_key_ = key;
  values_.push_back(value);
  if (values_.size() > capacity_) values_.pop_front();
}

uint32_t WindowedFilterRealMax::max() const {
  return values_.empty() ? 0 : std::ranges::max(values_);
}

uint32_t WindowedFilterRealMax::min() const {
  return values_.empty() ? 0 : std::ranges::min(values_);
}

}  // namespace plax
