/*
 * Collects packets into groups by send time and, when a packet opens a new group, returns how far
 * apart the two groups before it were sent and received. A finished group becomes previous_, so
 * the first deltas need a third group to begin.
 */
#include "engine/congestion/inter_arrival.h"

#include <algorithm>

namespace plax {
namespace {

constexpr int64_t kGroupLengthMs = 5;
constexpr int64_t kBurstGapMs = 5;
constexpr int64_t kClockJumpMs = 3000;
constexpr int kMaxReorderedGroups = 3;

}  // namespace

std::optional<InterArrival::Deltas> InterArrival::ComputeDeltas(int64_t send_ms, int64_t arrival_ms,
                                                                int64_t local_ms) {
  const Group started{send_ms, send_ms, arrival_ms, local_ms};
  if (!current_) {
    current_ = started;
    return std::nullopt;
  }
  // A packet sent before the current group began is ignored.
  if (send_ms < current_->first_send_ms) return std::nullopt;
  if (!starts_new_group(send_ms, arrival_ms)) {
    current_->last_send_ms = std::max(current_->last_send_ms, send_ms);
    current_->last_arrival_ms = arrival_ms;
    current_->last_local_ms = local_ms;
    return std::nullopt;
  }

  std::optional<Deltas> deltas;
  if (previous_) {
    deltas = Deltas{current_->last_send_ms - previous_->last_send_ms,
                    current_->last_arrival_ms - previous_->last_arrival_ms};
    const int64_t local_delta_ms = current_->last_local_ms - previous_->last_local_ms;
    const bool clock_jumped = deltas->arrival_ms - local_delta_ms >= kClockJumpMs;
    // A clock jump, or the third negative arrival delta in a row, wipes all state. Otherwise both
    // groups stay as they are, and the next packet that opens a group compares them again.
    if (clock_jumped || deltas->arrival_ms < 0) {
      if (clock_jumped || ++reordered_in_a_row_ >= kMaxReorderedGroups) *this = {};
      return std::nullopt;
    }
    reordered_in_a_row_ = 0;
  }
  previous_ = current_;
  current_ = started;
  return deltas;
}

bool InterArrival::starts_new_group(int64_t send_ms, int64_t arrival_ms) const {
  const int64_t send_gap_ms = send_ms - current_->last_send_ms;
  const int64_t arrival_gap_ms = arrival_ms - current_->last_arrival_ms;
  // Packets that a link held back and released together count as one group.
  const bool burst = arrival_gap_ms < send_gap_ms && arrival_gap_ms < kBurstGapMs;
  // With a group sent from 0 to 4 ms and last received at 50, a packet sent at 6 opens a new group
  // if it arrives at 58, but joins as a burst if it arrives at 51.
  return send_gap_ms != 0 && !burst && send_ms - current_->first_send_ms > kGroupLengthMs;
}

}  // namespace plax
