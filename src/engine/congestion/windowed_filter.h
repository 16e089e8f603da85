#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace plax {

// The minimum over a time window in constant space (Kathleen Nichols' algorithm): it keeps the
// best sample and the best of the later quarter and half of the window, ready to take over.
class WindowedFilter {
 public:
  // `initial` is reported until the first update. It also counts as "no sample yet" later on.
  WindowedFilter(int64_t window_ms, int64_t initial);

  void Update(int64_t value, int64_t now_ms);
  int64_t best() const { return samples_[0].value; }
  int64_t second_best() const { return samples_[1].value; }

 private:
  struct Sample {
    int64_t value = 0;
    int64_t time_ms = 0;
  };

  int64_t window_ms_;
  int64_t initial_;
  std::array<Sample, 3> samples_;
};

// The exact extremes of the last few keys, each key standing for the largest value given with it.
class WindowedFilterRealMax {
 public:
  explicit WindowedFilterRealMax(size_t capacity) : capacity_(capacity) {}

  void Update(uint32_t value, int64_t key);
  // Both are 0 before the first update.
  uint32_t max() const;
  uint32_t min() const;

 private:
  size_t capacity_;
  std::optional<int64_t> last_key_;
  std::deque<uint32_t> values_;
};

}  // namespace plax
