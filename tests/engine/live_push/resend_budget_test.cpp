#include <gmock/gmock.h>

#include "engine/live_push/live_resend_budget.h"
#include "engine/live_push/session_thread_udp_live_push.h"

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

// At the starting rate the burst was 5,000 bits, less than one full-size datagram, so that no
// such resend could leave until feedback raised the rate.
TEST(LiveResendBudget, AlwaysHoldsOneFullSizeResend) {
  // 16 bytes of type-42 framing around the longest retransmission packet, 1,400 bytes.
  constexpr size_t kFullSizeBytes = 1416;
  for (const uint32_t kbps : {SessionThreadUdpLivePush::kInitialPacingKbps, 10U, 113U}) {
    LiveResendBudget budget;
    EXPECT_TRUE(budget.take(kFullSizeBytes, kbps, 0)) << kbps;
    // Then the share refills it, and no faster: a tenth of the rate.
    const int64_t refill_ms = kFullSizeBytes * 8 * 100 / LiveResendBudget::kMaxSharePercent / kbps;
    EXPECT_FALSE(budget.take(kFullSizeBytes, kbps, refill_ms - 10)) << kbps;
    EXPECT_TRUE(budget.take(kFullSizeBytes, kbps, refill_ms + 1)) << kbps;
  }
}

}  // namespace
}  // namespace plax::test
