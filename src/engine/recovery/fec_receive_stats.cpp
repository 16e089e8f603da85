/*
 * Tallies received packets, disorder and FEC groups under one mutex. Each packet of a new group
 * closes the one before it, and only closing adds to the outcomes, the shortfall and the k and n
 * sums, so the latest group is in none of them yet. The `take_` methods hand over their figures
 * and start them afresh, except for the last sequence number; the outcomes and disorder counts
 * keep growing.
 */
#include "engine/recovery/fec_receive_stats.h"

#include <algorithm>
#include <utility>

namespace plax {

void FecReceiveStats::count_packet(uint32_t tsn, bool retransmitted) {
  const std::lock_guard lock(mutex_);
  ++received_.count;
  const uint32_t previous = std::exchange(received_.last_sequence, tsn);
  if (retransmitted || tsn >= previous) return;
  const uint32_t distance = previous - tsn;
  // The buckets hold steps back of 1 to 3, 4 to 9, and 10 or more: 13 after 20 is 7 back and
  // counts in the middle one.
  ++disorder_[distance < 4 ? 0 : distance < 10 ? 1 : 2];
}

void FecReceiveStats::count_in_group(const FecHead& head, bool retransmitted) {
  const std::lock_guard lock(mutex_);
  if (!retransmitted) sums_.smallest_k = std::min<uint32_t>(sums_.smallest_k, head.code.k);
  if (!group_ || group_->first != head.group_first()) {
    if (group_) close_group(*group_, !retransmitted);
    group_ = Group{head.group_first(), head.code};
  }
  // The cap keeps repeated packets from counting for more than the group's n.
  group_->received = std::min(group_->received + 1, group_->code.n);
}

ReceivedCount FecReceiveStats::take_received_count() {
  const std::lock_guard lock(mutex_);
  return {std::exchange(received_.count, 0), received_.last_sequence};
}

FecGroupSums FecReceiveStats::take_groups() {
  const std::lock_guard lock(mutex_);
  return std::exchange(sums_, {});
}

uint32_t FecReceiveStats::take_largest_shortfall() {
  const std::lock_guard lock(mutex_);
  return std::exchange(largest_shortfall_, 0);
}

FecGroupOutcomes FecReceiveStats::outcomes() const {
  const std::lock_guard lock(mutex_);
  return outcomes_;
}

std::array<uint32_t, 3> FecReceiveStats::disorder_counts() const {
  const std::lock_guard lock(mutex_);
  return disorder_;
}

void FecReceiveStats::close_group(const Group& group, bool add_to_sums) {
  if (group.received < group.code.k) {
    ++outcomes_.incomplete;
    largest_shortfall_ = std::max<uint32_t>(largest_shortfall_, group.code.k - group.received);
  } else {
    ++outcomes_.complete;
  }
  if (add_to_sums) {
    sums_.k_sum += group.code.k;
    sums_.n_sum += group.code.n;
  }
}

}  // namespace plax
