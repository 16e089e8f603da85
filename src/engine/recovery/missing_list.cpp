/*
 * Keeps missing sequence numbers in an ordered map and picks the ones to ask for. An entry leaves
 * when its packet arrives, when a range is dropped or when the list overflows; being asked for
 * only stamps it, so that it comes up again after the repeat interval.
 */
#include "engine/recovery/missing_list.h"

#include <algorithm>

namespace plax {
namespace {

constexpr size_t kMaxEntries = 1000;
constexpr size_t kMaxBatch = 51;
constexpr int64_t kMinRepeatIntervalMs = 30;

void raise(uint64_t& peak, int64_t value) {
  // A negative wait, should the clock step back, would turn into a huge unsigned peak without the
  // clamp.
  peak = std::max<uint64_t>(peak, std::max<int64_t>(value, 0));
}

}  // namespace

void MissingList::add_missing(uint32_t first, uint32_t count, int64_t now_ms) {
  // On overflow the new numbers are dropped too: 995 entries and 6 more leave an empty list.
  if (items_.size() + count > kMaxEntries) {
    items_.clear();
    return;
  }
  for (uint32_t i = 0; i < count; ++i) items_.insert_or_assign(first + i, NackItem{now_ms});
}

std::optional<int64_t> MissingList::on_arrival(uint32_t tsn, int64_t now_ms) {
  const auto entry = items_.extract(tsn);
  if (!entry || !entry.mapped().last_nack_ms) return std::nullopt;
  return now_ms - entry.mapped().first_missed_ms;
}

size_t MissingList::remove_range(uint32_t first, uint32_t last) {
  if (first > last) return 0;
  const size_t before = items_.size();
  // With `first` above `last` the two iterators could be in reverse order, which `erase` does not
  // allow.
  items_.erase(items_.lower_bound(first), items_.upper_bound(last));
  return before - items_.size();
}

std::vector<uint32_t> MissingList::take_batch(const Eligibility& eligible, uint32_t rtt_ms,
                                              int64_t now_ms, ArqRecvStat::Medium& stat) {
  // A quarter of the round trip, but at least 30 ms: 200 gives 50, and 80 gives 30.
  const int64_t repeat_interval_ms = std::max<int64_t>(rtt_ms / 4, kMinRepeatIntervalMs);
  std::vector<uint32_t> batch;
  for (auto& [tsn, item] : items_) {
    if (!eligible(item)) continue;
    if (!item.last_nack_ms) {
      raise(stat.max_first_nack_wait_ms, now_ms - item.first_missed_ms);
    } else if (now_ms - *item.last_nack_ms > repeat_interval_ms) {
      raise(stat.max_nack_interval_ms, now_ms - *item.last_nack_ms);
    } else {
      continue;
    }
    item.last_nack_ms = now_ms;
    batch.push_back(tsn);
    if (batch.size() == kMaxBatch) break;
  }
  return batch;
}

}  // namespace plax
