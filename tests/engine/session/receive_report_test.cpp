// How a member's receive figures and the call's quality means are made from the counters.
#include <gtest/gtest.h>

#include "engine/session/quality_means.h"
#include "engine/session/receive_figures.h"

namespace plax {
namespace {

// The groups are stored incomplete first, the reverse of the parameters. Left at their defaults,
// the sums are zero, as in a period that brought no groups.
VideoReceiveSample video(uint32_t complete, uint32_t incomplete, uint32_t k_sum = 0,
                         uint32_t n_sum = 0) {
  VideoReceiveSample sample;
  sample.groups = {incomplete, complete};
  sample.received = {k_sum, n_sum, kNoSmallestK};
  return sample;
}

TEST(ReceiveFigures, RecoveryShareIsOfTheGroupsClosedSinceTheLastGoodPeriod) {
  ReceiveFigures figures;
  RxReportInfo report;
  // The first figures are counted from zero: 10 whole groups of 20 closed are 50 percent.
  figures.update(video(10, 10), {}, report);
  EXPECT_EQ(report.video_fec_recovery_percent, 50);
  // Three more whole groups and one short one.
  figures.update(video(13, 11), {}, report);
  // 3 / (3 + 1); the running totals would give 13 / 24, or 54.
  EXPECT_EQ(report.video_fec_recovery_percent, 75);
  figures.update(video(13, 11), {}, report);  // Nothing closed.
  EXPECT_EQ(report.video_fec_recovery_percent, -1);
  // A counter that went back gives nothing and keeps the old base,
  figures.update(video(15, 5), {}, report);
  EXPECT_EQ(report.video_fec_recovery_percent, -1);
  // so the next figure still counts from it.
  figures.update(video(14, 12), {}, report);
  // Against the kept 13 and 11 there is one more of each, 1 / 2. Had 15 and 5 become the base, 14
  // would be another step back and the figure -1.
  EXPECT_EQ(report.video_fec_recovery_percent, 50);
}

TEST(ReceiveFigures, RedundancyKeepsItsValueOverAPeriodWithoutGroups) {
  ReceiveFigures figures;
  RxReportInfo report;
  figures.update(video(0, 0, 40, 50), {}, report);
  // The surplus is measured against K and not N: (50 - 40) / 40 is 25 percent, while 10 / 50 would
  // be 20.
  EXPECT_EQ(report.video_redundancy_percent, 25);
  // No K, an N below K, and neither: no share can be made of these, so the last one stands.
  for (const auto& [k_sum, n_sum] : {std::pair{0u, 5u}, {10u, 5u}, {0u, 0u}}) {
    figures.update(video(0, 0, k_sum, n_sum), {}, report);
    EXPECT_EQ(report.video_redundancy_percent, 25) << k_sum << "/" << n_sum;
  }
}

TEST(ReceiveFigures, SmallestKAndShortfallAreThoseOfThePeriod) {
  ReceiveFigures figures;
  RxReportInfo report;
  VideoReceiveSample sample = video(0, 0);
  sample.received.smallest_k = 4;
  sample.largest_shortfall = 3;
  figures.update(sample, {}, report);
  EXPECT_EQ(report.video_min_fec_k, 4);
  EXPECT_EQ(report.video_max_unrecovered, 3);
  figures.update(video(0, 0), {}, report);  // As without a subscribed stream.
  // kNoSmallestK in the sample is reported as 1000, and the 4 of the period before does not
  // linger.
  EXPECT_EQ(report.video_min_fec_k, 1000);
  EXPECT_EQ(report.video_max_unrecovered, 0);
}

TEST(ReceiveFigures, DisorderIsTheMeanChangeOverTheThreeTransmissions) {
  ReceiveFigures figures;
  RxReportInfo report;
  figures.update(video(0, 0), {{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}}, report);
  EXPECT_EQ(report.late_by_1_to_3, 5);
  // Changes of 1, 1 and 2 give 4 / 3; of 0, 0 and -1 (a transmission made anew) give 0.
  figures.update(video(0, 0), {{{6, 5, 5}, {6, 5, 5}, {7, 4, 20}}}, report);
  EXPECT_EQ(report.late_by_1_to_3, 1);
  EXPECT_EQ(report.late_by_4_to_9, 0);
  // Each row is a transmission and each column a range of lateness, so this column changed by 0, 0
  // and 15, and 15 / 3 is 5.
  EXPECT_EQ(report.late_by_10_or_more, 5);
}

TEST(LateArrivalDelta, EachReportGetsTheChangeSinceTheOneBefore) {
  LateArrivalDelta late;
  RxReportInfo first, second;
  // The arguments are running totals: the first report gets them whole, the second 34 - 30 and 4 -
  // 3.
  late.update(30, 3, first);
  late.update(34, 4, second);
  EXPECT_EQ(first.disorder_scale, 30u);
  EXPECT_EQ(first.disorder_count, 3u);
  EXPECT_EQ(second.disorder_scale, 4u);
  EXPECT_EQ(second.disorder_count, 1u);
}

TEST(QualityMeans, NoValueIsLeftOutAndNothingAboveZeroReportsNoValue) {
  QualityMeans means;
  QualityReport report;
  means.fill(report);
  for (const char* key : {"vfrr", "vrr", "vfkm", "vnrgm", "vIbrsm", "vlr", "alr"}) {
    EXPECT_EQ(std::get<int32_t>(report.at(key)), -1) << key;
  }
  for (const int32_t value : {80, 60, -1}) {
    RxReportInfo figures;
    figures.video_fec_recovery_percent = value;
    figures.video_min_fec_k = 1000;
    figures.audio_loss_percent = 0;
    figures.video_loss_percent = value < 0 ? -1 : 10;
    means.add(figures);
  }
  means.fill(report);
  // (80 + 60) / 2: the -1 of the third round is left out of both sum and count, or the mean would
  // be 46.
  EXPECT_EQ(std::get<int32_t>(report.at("vfrr")), 70);
  EXPECT_EQ(std::get<int32_t>(report.at("vfkm")), 1000);
  EXPECT_EQ(std::get<int32_t>(report.at("vlr")), 10);
  EXPECT_EQ(std::get<int32_t>(report.at("alr")), -1);  // All zero.
}

}  // namespace
}  // namespace plax
