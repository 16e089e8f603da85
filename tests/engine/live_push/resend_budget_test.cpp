#include <gmock/gmock.h>

#include "engine/live_push/live_resend_budget.h"

namespace plax::test {
namespace {

TEST(LiveResendBudget, StartsWithABurstAndThenGrowsByItsShareOfThePacingRate) {
  constexpr uint32_t kPacingKbps = 1000;
  // 100 ms at 1000 kbit/s, and then a tenth of it: 1,250 bytes each 100 ms.
  constexpr size_t kBurstBytes = kPacingKbps * LiveResendBudget::kMaxBurstMs / 8;
  LiveResendBudget budget;
  EXPECT_TRUE(budget.take(kBurstBytes, kPacingKbps, 0));
  EXPECT_FALSE(budget.take(1, kPacingKbps, 0));
  EXPECT_TRUE(budget.take(1'250, kPacingKbps, 100));
  EXPECT_FALSE(budget.take(1, kPacingKbps, 100));

  // A server that asks for 1,000 bytes every millisecond for 10 s gets a tenth of the rate.
  size_t taken = 0;
  for (int64_t ms = 101; ms <= 10'100; ++ms)
    taken += budget.take(1'000, kPacingKbps, ms) ? 1'000 : 0;
  EXPECT_NEAR(static_cast<double>(taken), 10 * 12'500, 1'000);

  // Unspent share is saved up to the burst, no further.
  EXPECT_TRUE(budget.take(kBurstBytes, kPacingKbps, 60'000));
  EXPECT_FALSE(budget.take(1'000, kPacingKbps, 60'000));
  EXPECT_FALSE(budget.take(1, 0, 70'000));  // nothing while no rate is known
}

}  // namespace
}  // namespace plax::test
