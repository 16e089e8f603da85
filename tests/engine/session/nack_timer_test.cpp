#include "engine/session/nack_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"
#include "net/event_loop.h"
#include "support/simulated_clock.h"

namespace plax {
namespace {

// The passes stop while nothing is missing, and a gap brings them back on the grid of 20 ms that
// they kept before: the times of the passes are those of a timer that never slept, less the
// passes that would have found nothing.
TEST(NackTimer, SleepsWhileNothingIsMissingAndWakesOnTheGridOfItsPasses) {
  test::SimulatedClock clock{0};
  Net::EventLoop loop;
  bool missing = true;
  std::vector<int64_t> pass_ms;
  NackTimer timer(
      loop, [&] { pass_ms.push_back(now_ms()); }, [&] { return !missing; });
  const auto run_to = [&](int64_t end_ms) {
    while (now_ms() < end_ms) {
      clock.advance_ms(1);
      loop.run_ready();
    }
  };

  timer.start(20);
  run_to(65);
  EXPECT_EQ(pass_ms, (std::vector<int64_t>{20, 40, 60}));
  missing = false;
  run_to(500);
  EXPECT_TRUE(timer.asleep());
  EXPECT_EQ(pass_ms.size(), 4U) << "the pass at 80 found nothing missing";

  missing = true;
  run_to(507);
  timer.on_gap();
  EXPECT_FALSE(timer.asleep());
  timer.on_gap();  // A second gap changes nothing.
  run_to(565);
  EXPECT_EQ(pass_ms, (std::vector<int64_t>{20, 40, 60, 80, 520, 540, 560}));

  missing = false;
  timer.stop();
  missing = true;
  timer.on_gap();
  run_to(700);
  EXPECT_EQ(pass_ms.size(), 7U) << "stopped";
}

}  // namespace
}  // namespace plax
