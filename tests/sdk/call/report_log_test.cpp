// The call's report log: batches of samples and the waits before the call, told once.
#include <gtest/gtest.h>

#include "sdk/call/call_report_log.h"

namespace plax {
namespace {

TEST(CallReportLog, SamplesLeaveInFullBatchesAndTheRestAtTheEnd) {
  CallReportLog log;
  for (size_t i = 1; i < CallReportLog::kSamplesPerReport; ++i) {
    EXPECT_FALSE(log.add_sample({}));
  }
  const auto batch = log.add_sample({});
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), CallReportLog::kSamplesPerReport);
  EXPECT_TRUE(log.take_samples().empty());
  log.add_sample({});
  log.add_sample({});
  EXPECT_EQ(log.take_samples().size(), 2u);
  EXPECT_TRUE(log.take_samples().empty());
}

TEST(CallReportLog, WaitsAreToldInTheFirstReportOnly) {
  struct Case {
    int64_t join_ms, signalling_ms, start_ms;
    int64_t signalling_told_ms, connect_told_ms;
  };
  const Case cases[] = {
      {1000, 300, 2000, 300, 500},  // The signalling time as measured.
      {1000, 0, 2000, 1000, 500},   // Else from the join to the start.
      {0, 0, 2000, -1, 500},        // Without a join, only the time to connect.
      {1000, 0, 0, -1, -1},         // Without a start, nothing.
  };
  for (const Case& c : cases) {
    CallReportLog log;
    log.set_waits(c.join_ms, c.signalling_ms, c.start_ms);
    RxTxInfo first;
    log.take_waits(first, 2500);
    EXPECT_EQ(first.signalling_time_ms, c.signalling_told_ms) << c.join_ms << " " << c.start_ms;
    EXPECT_EQ(first.connect_time_ms, c.connect_told_ms) << c.join_ms << " " << c.start_ms;
    RxTxInfo second;
    log.take_waits(second, 3000);
    EXPECT_EQ(second.signalling_time_ms, -1);
    EXPECT_EQ(second.connect_time_ms, -1);
  }
}

}  // namespace
}  // namespace plax
