#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace plax::test {

// Stands in for the engine clock while it lives: time moves only when the test says so.
class SimulatedClock {
 public:
  explicit SimulatedClock(int64_t start_ms = 1'700'000'000'000) : time_us_(start_ms * 1000) {
    replace_clock(&time_us_);
  }
  ~SimulatedClock() { replace_clock(nullptr); }

  void advance_us(int64_t step_us) { time_us_ += step_us; }
  void advance_ms(int64_t step_ms) { advance_us(step_ms * 1000); }

 private:
  std::atomic<int64_t> time_us_;
};

}  // namespace plax::test
