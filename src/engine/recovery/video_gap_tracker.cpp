#include "engine/recovery/video_gap_tracker.h"

#include <algorithm>

namespace plax {
namespace {

// The rest of the newest group may still be on its way, or be rebuilt.
constexpr int64_t kOpenGroupGraceMs = 50;
constexpr int64_t kSessionMaxAgeMs = 1000;

void add_through_run(MissingList& missing, uint32_t first, const NackPacketInfo& info,
                     int64_t now_ms) {
  missing.add_missing(first, info.run_end - first + 1, now_ms);
  auto& items = missing.items();
  for (auto item = items.lower_bound(std::max(first, info.run_start));
       item != items.end() && item->first <= info.run_end; ++item) {
    item->second.revealing_sequence = info.run_end;
  }
}

}  // namespace

std::optional<int64_t> VideoGapTracker::on_packet(const NackPacketInfo& info, MediaKind kind,
                                                  int64_t now_ms) {
  Stream& own = stream(kind);
  if (!own.last_sequence || info.run_end > *own.last_sequence) {
    if (!own.last_sequence) {
      add_through_run(own.missing, info.run_start, info, now_ms);
    } else if (info.run_end - *own.last_sequence < MissingList::kMaxAdvance) {
      add_through_run(own.missing, *own.last_sequence + 1, info, now_ms);
    } else {
      own.missing.clear();
    }
    own.last_sequence = info.run_end;
    own.last_arrival_ms = now_ms;
  } else if (&own == &latest()) {
    own.last_arrival_ms = now_ms;
  }
  return own.missing.on_arrival(info.tsn, now_ms);
}

std::vector<uint32_t> VideoGapTracker::take_batch(MediaKind kind, uint32_t rtt_ms, int64_t now_ms,
                                                  ArqRecvStat::Medium& stat) {
  const Stream& newest = latest();
  const auto eligible = [&](NackItem& item) {
    const bool in_open_group =
        item.revealing_sequence && item.revealing_sequence == newest.last_sequence;
    if (in_open_group) item.first_missed_ms = newest.last_arrival_ms;
    const int64_t age_ms = now_ms - item.first_missed_ms;
    if (!item.last_nack_ms) return !in_open_group || age_ms > kOpenGroupGraceMs;
    return mode_ == TransmissionMode::kUdpLive || age_ms < kSessionMaxAgeMs;
  };
  return missing(kind).take_batch(eligible, rtt_ms, now_ms, stat);
}

}  // namespace plax
