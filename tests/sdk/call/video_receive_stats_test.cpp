// The period figures of a member's received video, in virtual time.
#include "sdk/call/video_receive_stats.h"

#include <gtest/gtest.h>

namespace plax {
namespace {

constexpr int kFreezeThresholdMs = 500;

// A period in which `bytes_so_far` has arrived in all, so that it never counts as empty.
bool take(VideoReceiveStats& stats, int64_t now_ms, int64_t bytes_so_far, VideoRecvSample& sample,
          int threshold_ms = kFreezeThresholdMs) {
  // Clearing the sample first means that whatever a test reads afterwards was written by this
  // call, not left from the one before.
  sample = {};
  // The field carries the running byte total in and comes back as the rate of the period, so
  // callers pass totals that grow from call to call.
  sample.network_kbps = static_cast<int>(bytes_so_far);
  VideoJitterStatInfo jitter;
  jitter.frames_inserted = 1;
  // Half the network total, so that the payload rate can be told apart from the network rate.
  jitter.bytes_received = bytes_so_far / 2;
  return stats.TakeSample(jitter, 1000, now_ms, threshold_ms, sample);
}

TEST(VideoReceiveStats, FreezesAreCountedUpToThePeriodAndGoOnAcrossIt) {
  VideoReceiveStats stats(7);
  VideoRecvSample sample;
  for (const int64_t at : {1000, 1100, 1800}) stats.CountDelivery(at, kFreezeThresholdMs);
  ASSERT_TRUE(take(stats, 2000, 1000, sample));
  EXPECT_EQ(sample.freeze_ms, 700);  // 1100 to 1800; the 200 ms since are no freeze yet
  // Nothing is delivered: the freeze that goes on fills the next period and is measured anew.
  ASSERT_TRUE(take(stats, 3000, 2000, sample));
  // The silence since 1800 lasts 1200 ms by now, but only the part from 2000 to 3000 belongs to
  // this period.
  EXPECT_EQ(sample.freeze_ms, 1000);
  ASSERT_TRUE(take(stats, 3400, 3000, sample));
  // Only 400 ms have passed since the sample at 3000, which is below the threshold of 500,
  // although the last delivery was at 1800.
  EXPECT_EQ(sample.freeze_ms, 0);

  // A threshold of 0 turns the measuring off: the gap of 2000 ms between the deliveries gives no
  // freeze.
  VideoReceiveStats unmeasured(7);
  for (const int64_t at : {1000, 3000}) unmeasured.CountDelivery(at, 0);
  ASSERT_TRUE(take(unmeasured, 4000, 1000, sample, 0));
  EXPECT_EQ(sample.freeze_ms, 0);
}

TEST(VideoReceiveStats, RatesAndSizeOfAPeriod) {
  VideoReceiveStats stats(7);
  // True for the first picture, false for the 29 that repeat its size; together they make the 30
  // decodes expected below.
  EXPECT_TRUE(stats.CountDecoded(640, 360));
  for (int i = 1; i < 30; ++i) EXPECT_FALSE(stats.CountDecoded(640, 360));
  VideoRecvSample sample;
  ASSERT_TRUE(take(stats, 1000, 125'000, sample));
  EXPECT_EQ(sample.uid, 7u);
  EXPECT_EQ(sample.decoded_fps, 30);
  // 125,000 bytes are 1,000,000 bits, over 1000 ms; the 62,500 payload bytes give 500 in the same
  // way.
  EXPECT_EQ(sample.network_kbps, 1000);
  EXPECT_EQ(sample.payload_kbps, 500);
  EXPECT_EQ(sample.width, 640);
  EXPECT_EQ(sample.height, 360);
}

TEST(VideoReceiveStats, EmptyPeriodsAreReportedFiveTimesThenTheSizeIsForgotten) {
  VideoReceiveStats stats(7);
  stats.CountDecoded(320, 240);
  VideoRecvSample sample;
  ASSERT_TRUE(take(stats, 1000, 1000, sample));
  // Periods without a decode in which no more bytes arrived.
  VideoJitterStatInfo jitter;
  const auto empty = [&](int64_t now_ms) {
    sample = {};
    // The same total that the first sample was taken with, so the period's share of bytes is zero.
    sample.network_kbps = 1000;
    return stats.TakeSample(jitter, 1000, now_ms, kFreezeThresholdMs, sample);
  };
  EXPECT_FALSE(empty(2000)) << "nothing in the jitter buffer";
  jitter.frames_inserted = 3;
  // Periods are counted by calls, not by time: these five are 1 ms apart.
  for (int period = 0; period < 5; ++period) {
    EXPECT_TRUE(empty(3000 + period)) << period;
    EXPECT_EQ(sample.width, 320) << period;
  }
  EXPECT_TRUE(empty(4000));
  EXPECT_EQ(sample.width, 0);
  EXPECT_FALSE(empty(5000)) << "the jitter buffer has not moved either";
}

TEST(VideoReceiveStats, TotalsAreAddedAndStartOver) {
  VideoReceiveStats stats(7);
  stats.CountReceived();
  stats.CountReceived();
  stats.CountDecoded(320, 240);
  VideoJitterStatInfo jitter;
  jitter.frames_inserted = 5;
  jitter.frames_output = 4;
  jitter.frames_dropped = 1;
  jitter.key_frame_requests = 2;
  VideoReceiveTotals totals;
  totals.decoded = 10;
  stats.TakeTotals(jitter, totals);
  // Taken from the jitter buffer's insertions; the two calls of CountReceived show up in own_count
  // instead.
  EXPECT_EQ(totals.received, 5);
  EXPECT_EQ(totals.output, 4);
  EXPECT_EQ(totals.cleared, 1);
  EXPECT_EQ(totals.key_frame_requests, 2);
  EXPECT_EQ(totals.own_count, 2);
  EXPECT_EQ(totals.decoded, 11);
  EXPECT_EQ(stats.shown_width(), 0);
  // The same totals go in again, so counts that had not started over would make these 4 and 12.
  stats.TakeTotals({}, totals);
  EXPECT_EQ(totals.own_count, 2);
  EXPECT_EQ(totals.decoded, 11);
}

}  // namespace
}  // namespace plax
