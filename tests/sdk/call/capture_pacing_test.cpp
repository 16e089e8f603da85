// Which pictures the sender's pacing passes over: a source at the frame rate loses none, whatever
// its sub-millisecond wander, and a faster one is held to the rate.
#include "sdk/call/capture_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace plax {
namespace {

constexpr int64_t kIntervalMs = 40;

// The pictures admitted of those captured at `times_ms`.
int admitted(const std::vector<int64_t>& times_ms) {
  CapturePacing pacing;
  int count = 0;
  for (const int64_t time_ms : times_ms) count += pacing.admit(time_ms, kIntervalMs).admitted;
  return count;
}

// Pictures pushed on a steady 40 ms schedule, each stamped on whole milliseconds after a wander
// of its own, as a clock read a little late by a busy thread gives them.
std::vector<int64_t> steady(int count, const std::vector<int64_t>& wander_us) {
  std::vector<int64_t> times_ms;
  for (int i = 0; i < count; ++i) {
    const int64_t us = 100'000'600 + i * kIntervalMs * 1000 + wander_us[i % wander_us.size()];
    times_ms.push_back(us / 1000);
  }
  return times_ms;
}

TEST(CapturePacing, ASourceAtTheFrameRateLosesNoPicture) {
  struct Case {
    const char* what;
    std::vector<int64_t> wander_us;
  };
  const Case cases[] = {
      {"exact", {0}},
      // The first picture is stamped in the next millisecond, a later one not.
      {"a later picture a fraction of a millisecond earlier", {500, 200, 300, -100, 400}},
      {"a first picture late by a few milliseconds", {6000, 0, 200, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(admitted(steady(100, c.wander_us)), 100) << c.what;
}

TEST(CapturePacing, AFasterSourceIsHeldToTheRate) {
  for (const int64_t source_interval_ms : {10, 20, 25, 33}) {
    std::vector<int64_t> times_ms;
    for (int64_t t = 0; t < 4000; t += source_interval_ms) times_ms.push_back(100'000 + t);
    const int count = admitted(times_ms);
    EXPECT_LE(count, 4000 / kIntervalMs + 1) << source_interval_ms;
    EXPECT_GE(count, 4000 / kIntervalMs - 2) << source_interval_ms;
  }
}

}  // namespace
}  // namespace plax
