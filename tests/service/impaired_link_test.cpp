/*
 * Sends a fixed stream of datagrams through an ImpairedLink in simulated time and checks which
 * arrive and when. Trial does the sending in its constructor and keeps the arrival time and delay
 * of each datagram that gets through, so a test just compares vectors. Since the link takes a
 * seed, two trials with equal settings and seed must agree exactly, while the shares lost or
 * delayed are checked within a tolerance.
 */
#include "service/impaired_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace plax::service {
namespace {

// The fates of 10,000 datagrams of 1000 bytes, one every millisecond: 8 Mbit/s.
struct Trial {
  explicit Trial(const Impairment& impairment, uint64_t seed = 1) {
    ImpairedLink link(seed);
    link.set(impairment);
    for (int64_t now_us = 0; now_us < 10'000'000; now_us += 1000) {
      if (const auto arrival_us = link.arrival_us(1000, now_us)) {
        arrivals_us.push_back(*arrival_us);
        delays_us.push_back(*arrival_us - now_us);
      }
    }
    EXPECT_EQ(link.traffic().dropped, 10'000 - arrivals_us.size());
  }

  std::vector<int64_t> arrivals_us;
  std::vector<int64_t> delays_us;
};

TEST(ImpairedLink, LosesItsShareAndTheSeedDecidesWhich) {
  EXPECT_EQ(Trial({}).delays_us, std::vector<int64_t>(10'000, 0));
  EXPECT_TRUE(Trial({.loss_percent = 100}).arrivals_us.empty());
  const Trial lossy({.loss_percent = 20});
  EXPECT_NEAR(lossy.arrivals_us.size(), 8000, 150);
  EXPECT_EQ(lossy.arrivals_us, Trial({.loss_percent = 20}).arrivals_us);
  EXPECT_NE(lossy.arrivals_us, Trial({.loss_percent = 20}, 2).arrivals_us);
}

// Outages of 50 ms that take a fifth of the time: some forty, each losing at least 50 datagrams in
// a row (two may meet).
TEST(ImpairedLink, BurstsLoseTheirShareInOutagesOfTheirLength) {
  const Trial bursty({.loss_percent = 20, .burst_ms = 50});
  std::vector<int64_t> outages_ms;  // The lengths of the runs of lost datagrams.
  int64_t expected_us = 0;
  for (const int64_t arrival_us : bursty.arrivals_us) {
    // This works because the link adds no delay here, so a gap between arrivals is a run of
    // losses. Arrivals at 1000 and 53000 us leave 2000 expected, a run of 51 ms or 51 datagrams. A
    // run still open at the end is not counted.
    if (arrival_us > expected_us) outages_ms.push_back((arrival_us - expected_us) / 1000);
    expected_us = arrival_us + 1000;
  }
  EXPECT_TRUE(outages_ms.size() >= 25 && outages_ms.size() <= 55) << outages_ms.size();
  EXPECT_TRUE(std::ranges::all_of(outages_ms, [](int64_t ms) { return ms >= 50; }));
  EXPECT_NEAR(bursty.arrivals_us.size(), 8000, 800);
  EXPECT_EQ(bursty.arrivals_us, Trial({.loss_percent = 20, .burst_ms = 50}).arrivals_us);
  EXPECT_NE(bursty.arrivals_us, Trial({.loss_percent = 20, .burst_ms = 50}, 2).arrivals_us);
}

TEST(ImpairedLink, JitterKeepsTheOrderAndReorderingDoesNot) {
  const Trial jittery({.delay_ms = 50, .jitter_ms = 10});
  EXPECT_TRUE(std::ranges::is_sorted(jittery.arrivals_us));
  const auto [least_us, most_us] = std::ranges::minmax(jittery.delays_us);
  EXPECT_TRUE(least_us >= 50'000 && least_us < 53'000) << least_us;
  EXPECT_TRUE(most_us > 59'000 && most_us <= 60'000) << most_us;

  const Trial reordered({.reorder_percent = 10});
  EXPECT_NEAR(std::ranges::count(reordered.delays_us, 30'000), 1000, 120);
  EXPECT_NEAR(std::ranges::count(reordered.delays_us, 0), 9000, 120);
}

TEST(ImpairedLink, ARateLimitQueuesOnlySoMuch) {
  const Trial narrow({.rate_kbps = 2000, .queue_ms = 200});
  // At 2000 kbit/s, 1000 bytes take 4 ms. Ten seconds of sending plus a 200 ms queue give 10.2 s /
  // 4 ms = 2550 datagrams.
  EXPECT_NEAR(narrow.arrivals_us.size(), 2550, 2);  // 10.2 s of the link's time.
  // The longest delay is 200 ms in the queue plus the datagram's own 4 ms.
  EXPECT_EQ(std::ranges::max(narrow.delays_us), 204'000);
  EXPECT_EQ(Trial({.rate_kbps = 8000}).delays_us, std::vector<int64_t>(10'000, 1000));
}

}  // namespace
}  // namespace plax::service
