/*
 * Turns running counts of groups, disorder and late arrivals into changes since an earlier
 * reading, by subtracting a stored snapshot. Each object therefore needs successive readings of
 * the same counters.
 */
#include "engine/session/receive_figures.h"

namespace plax {

void ReceiveFigures::update(const VideoReceiveSample& video, const DisorderCounts& disorder,
                            RxReportInfo& report) {
  // Share of the groups closed in the period that were whole. A counter that went back (a
  // transmission made anew) gives no figure and waits for a clean period.
  const auto complete = static_cast<int32_t>(video.groups.complete - groups_.complete);
  const auto incomplete = static_cast<int32_t>(video.groups.incomplete - groups_.incomplete);
  // With 9 more whole groups and 3 more incomplete ones the figure is 900 / 12 = 75. When no group
  // closed it is -1, and the division by zero is avoided.
  if (complete >= 0 && incomplete >= 0 && complete + incomplete > 0) {
    report.video_fec_recovery_percent = complete * 100 / (complete + incomplete);
    groups_ = video.groups;
  } else {
    report.video_fec_recovery_percent = -1;
  }

  const auto media = static_cast<int32_t>(video.received.k_sum);
  const auto total = static_cast<int32_t>(video.received.n_sum);
  // The overhead is relative to the media, not to the total: 100 of 120 gives 20. If the sums fail
  // the check, the report keeps the value it came with.
  if (media > 0 && media <= total) report.video_redundancy_percent = (total - media) * 100 / media;

  report.video_min_fec_k = static_cast<int32_t>(video.received.smallest_k);
  report.video_max_unrecovered = static_cast<int32_t>(video.largest_shortfall);

  // The order must match the distance index of DisorderCounts.
  std::array<int32_t*, 3> means = {&report.late_by_1_to_3, &report.late_by_4_to_9,
                                   &report.late_by_10_or_more};
  for (size_t distance = 0; distance < means.size(); ++distance) {
    int32_t change = 0;
    for (size_t kind = 0; kind < disorder.size(); ++kind) {
      change += static_cast<int32_t>(disorder[kind][distance] - disorder_[kind][distance]);
    }
    *means[distance] = change / static_cast<int32_t>(disorder.size());
  }
  // Replaced only after the loop, since each change is measured against the previous snapshot.
  disorder_ = disorder;
}

void LateArrivalDelta::update(uint32_t distance, uint32_t count, RxReportInfo& report) {
  report.disorder_scale = distance - distance_;
  report.disorder_count = count - count_;
  distance_ = distance;
  count_ = count;
}

}  // namespace plax
