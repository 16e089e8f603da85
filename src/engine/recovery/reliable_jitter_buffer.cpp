/*
 * Keeps received units in a map ordered by tsn and hands them out lowest first. push stores what
 * is_new lets through; pop compares the lowest held number with newest_valid_pkt_id_ and either
 * delivers that unit or leaves it waiting for the gap in front of it. Each pop gives at most one
 * unit, so a caller repeats it until nothing comes back.
 */
#include "engine/recovery/reliable_jitter_buffer.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kMaxWaitMs = 20'000;
constexpr int64_t kLoggedWaitMs = 2000;
constexpr int64_t kStatPeriodMs = 2000;

}  // namespace

void ReliableJitterBuffer::push(LiveMediaUnit unit, uint32_t repairs_after, int64_t now_ms) {
  if (now_ms - period_start_ms_ > kStatPeriodMs) {
    period_start_ms_ = now_ms;
    largest_gap_ = 0;
  }
  const uint32_t tsn = unit.tsn;
  if (!is_new(unit)) {
    ELOG(kInfo, "[RJB]packet invalid : type %d tsn %u timestamp %u", type(), tsn, unit.timestamp);
    return;
  }
  held_.emplace(tsn, Packet{std::move(unit), repairs_after, now_ms});
  held_count_ = held_.size();
}

std::optional<LiveMediaUnit> ReliableJitterBuffer::pop(int64_t now_ms) {
  if (held_.empty()) return std::nullopt;
  const uint32_t tsn = held_.begin()->first;
  Packet& next = held_.begin()->second;
  // With 10 done, unit 14 stays until it has itself waited 20 seconds or more than max_held_ units
  // are held. The sum is 64 bits wide so that it cannot wrap to 0. Before the first delivery there
  // is no mark, so any number may leave at once.
  if (newest_valid_pkt_id_ && tsn > uint64_t{*newest_valid_pkt_id_} + 1) {
    const int64_t waited_ms = now_ms - next.arrival_ms;
    if (waited_ms < kMaxWaitMs && held_.size() <= max_held_) {
      if (waited_ms > kLoggedWaitMs) {
        ELOG(kDebug,
             "[RJB] pop_gap_more_than_2000ms  type %d tsn %u timestamp %u last_output_pkt_id %u",
             type(), tsn, next.unit.timestamp, *newest_valid_pkt_id_);
      }
      return std::nullopt;
    }
    largest_gap_ = std::max(largest_gap_.load(), tsn - *newest_valid_pkt_id_);
    ELOG(kDebug, "[RJB] pop_gap_is_timeout type %d   current_src_sn %u   last_output_pkt_id %u",
         type(), tsn, *newest_valid_pkt_id_);
  }
  // Delivering 11 with two repairs after it moves the mark to 13, so 14 follows without a gap. A
  // 12 that is already held still goes out, and max keeps the mark from falling back.
  newest_valid_pkt_id_ = std::max(newest_valid_pkt_id_.value_or(0), tsn + next.repairs_after);
  LiveMediaUnit unit = std::move(next.unit);
  held_.erase(held_.begin());
  held_count_ = held_.size();
  return unit;
}

bool ReliableJitterBuffer::is_new(const LiveMediaUnit& unit) const {
  if (held_.contains(unit.tsn)) {
    ELOG(kInfo, "[RJB]type %d, repeat1, tsn %u timestamp %u", type(), unit.tsn, unit.timestamp);
    return false;
  }
  if (newest_valid_pkt_id_ && unit.tsn <= *newest_valid_pkt_id_) {
    ELOG(kInfo, "[RJB]type %d, repeat2, tsn %u timestamp %u, newest_valid_pkt_id %u", type(),
         unit.tsn, unit.timestamp, *newest_valid_pkt_id_);
    return false;
  }
  return true;
}

}  // namespace plax
