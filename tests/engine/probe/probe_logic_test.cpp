#include <gtest/gtest.h>

#include <cmath>

#include "engine/probe/probe_plan.h"
#include "engine/probe/rtt_statistics.h"

namespace plax {
namespace {

TEST(ProbePlanTest, ScheduleFollowsTypeDurationAndRate) {
  struct Case {
    int type;
    int duration_ms;
    int rate_class;
    int interval_ms;
    int probes_per_tick;
    int tick_count;
    int tail_ms;
    size_t payload_bytes;
  };
  const Case cases[] = {
      {PLAX_DETECT_RELAY, 0, 0, 20, 1, 275, 500, 200},  // the default 6 s
      {PLAX_DETECT_RELAY, 2000, 0, 20, 1, 75, 500, 200},
      {PLAX_DETECT_RELAY, 499, 0, 20, 1, 275, 500, 200},  // too short: the default
      // Just above the tail, which left no tick for the task to end on.
      {PLAX_DETECT_RELAY, 500, 0, 20, 1, 1, 500, 200},
      {PLAX_DETECT_RELAY, 519, 0, 20, 1, 1, 500, 200},
      {PLAX_DETECT_RELAY, 45'000, 0, 20, 1, 1475, 500, 200},  // capped at 30 s
      {PLAX_DETECT_RELAY_VIDEO, 0, 4, 60, 5, 91, 500, 1350},
      {PLAX_DETECT_RELAY_VIDEO, 0, 9, 60, 5, 91, 500, 1350},  // unknown class: as 4
      {PLAX_DETECT_RELAY_VIDEO, 0, 1, 60, 2, 91, 500, 1350},
      {PLAX_DETECT_LIVE_VIDEO, 0, 5, 60, 10, 91, 500, 1350},
      {PLAX_DETECT_LIVE, 0, 0, 20, 2, 5, 500, 50},
      {PLAX_DETECT_LIVE, 300, 0, 20, 2, 5, 200, 50},
      {PLAX_DETECT_LIVE, 100, 0, 20, 2, 5, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << c.type << ", " << c.duration_ms << " ms, class " << c.rate_class);
    const ProbePlan plan = calc_udp_detect_parm(
        {.task_type = c.type, .duration_ms = c.duration_ms, .rate_class = c.rate_class});
    EXPECT_EQ(plan.interval_ms, c.interval_ms);
    EXPECT_EQ(plan.probes_per_tick, c.probes_per_tick);
    EXPECT_EQ(plan.tick_count, c.tick_count);
    EXPECT_EQ(plan.tail_ms, c.tail_ms);
    EXPECT_EQ(plan.payload.size(), c.payload_bytes);
  }
}

TEST(RttStatisticsTest, MeanAndDeviationComeFromTheSamplesAlone) {
  RttStatistics none;
  EXPECT_EQ(none.min_ms(), RttStatistics::kLimitMs);
  EXPECT_EQ(none.mean_ms(), 0);
  EXPECT_EQ(none.deviation_ms(), 0);

  // Ten replies of 20 to 29 ms: the deviation is taken around the truncated mean of 24.
  RttStatistics ping;
  for (int ms = 20; ms < 30; ++ms) ping.add(ms);
  EXPECT_EQ(ping.mean_ms(), 24);
  EXPECT_EQ(ping.min_ms(), 20);
  EXPECT_EQ(ping.max_ms(), 29);
  EXPECT_EQ(std::lround(ping.deviation_ms()), 6);

  // Squares of slow samples overflow 32 bits long before a task ends.
  RttStatistics slow;
  for (int i = 0; i < 1500; ++i) slow.add(i % 2 == 0 ? 59'000 : 1'000);
  EXPECT_EQ(slow.mean_ms(), 30'000);
  EXPECT_NEAR(slow.deviation_ms(), 29'000, 1);

  RttStatistics clamped;
  clamped.add(-5);
  clamped.add(1'000'000);
  EXPECT_EQ(clamped.min_ms(), 0);
  EXPECT_EQ(clamped.max_ms(), RttStatistics::kLimitMs);
}

}  // namespace
}  // namespace plax
