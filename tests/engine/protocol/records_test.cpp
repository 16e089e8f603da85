/*
 * Checks by value how two preferences are reconciled, how ARQ counters are summed and which token
 * a session config carries.
 */
#include <gtest/gtest.h>

#include "engine/protocol/arq_stats.h"
#include "engine/protocol/preference.h"
#include "engine/protocol/session_config.h"

namespace plax {
namespace {

TEST(Preference, BothSidesPickTheSameItem) {
  // Each pick is a digit that both numbers contain; 12 and 34 share none and give 0.
  const uint16_t cases[][3] = {{452, 24, 4}, {123, 321, 1}, {12, 2, 2},    {54, 45, 4},
                               {12, 34, 0},  {0, 10, 0},    {1221, 12, 1}, {1231, 21, 2}};
  for (const auto& [ours, theirs, picked] : cases) {
    EXPECT_EQ(pick_common_preference(ours, theirs), picked) << ours << " " << theirs;
    EXPECT_EQ(pick_common_preference(theirs, ours), picked) << theirs << " " << ours;
  }
}

TEST(ArqStats, CountsAddAndPeaksDoNot) {
  // In each group the first figure adds, 1 + 2 = 3, and the other three keep the larger, so 5 and
  // 3 stay 5.
  EXPECT_EQ((ArqRecvStat{{1, 5, 5, 5}, {1, 0, 0, 9}} + ArqRecvStat{{2, 3, 7, 1}, {1, 1, 1, 1}}),
            (ArqRecvStat{{3, 5, 7, 5}, {2, 1, 1, 9}}));
  // Adding a value to itself exposes the peak: the fourth figures stay 4 and 9 while the rest
  // double.
  const ArqRespondStat answers{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  EXPECT_EQ(answers + answers, (ArqRespondStat{{2, 4, 6, 4, 10}, {12, 14, 16, 9, 20}}));
}

TEST(SessionConfig, ALoginWithoutTokenSendsOneBlank) {
  qal::VoMediaEngineConfig engine;
  EXPECT_EQ(make_session_config(engine).token, " ");
  engine.token = "t";
  EXPECT_EQ(make_session_config(engine).token, "t");
}

}  // namespace
}  // namespace plax
