#include "engine/facade/engine_claim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace plax {
namespace {

TEST(EngineClaimTest, RefusedClaimantCannotReleaseTheHolder) {
  EngineClaim first;
  ASSERT_TRUE(first.acquire());
  EXPECT_TRUE(first.acquire());  // Asking again keeps it.
  {
    EngineClaim second;
    EXPECT_FALSE(second.acquire());
    second.release();  // Also by its destructor.
  }
  EXPECT_TRUE(EngineClaim::taken());
  EngineClaim third;
  EXPECT_FALSE(third.acquire());

  first.release();
  EXPECT_FALSE(EngineClaim::taken());
  EXPECT_TRUE(third.acquire());
}

TEST(EngineClaimTest, OneOfManyRacingClaimantsWins) {
  for (int round = 0; round < 20; ++round) {
    std::vector<EngineClaim> claims(8);
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (EngineClaim& claim : claims)
      threads.emplace_back([&claim, &winners] { winners += claim.acquire() ? 1 : 0; });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(winners, 1);
  }
  EXPECT_FALSE(EngineClaim::taken());
}

}  // namespace
}  // namespace plax
