/*
 * Keeps a list of the tsns an audio stream skipped, offers them for NACKs and drops those that
 * playback or age has overtaken. Each packet drives this: on_packet marks stale entries, purges
 * those marked long enough ago, and then looks at the packet's own tsn. AudioGapTimer shares none
 * of this state.
 */
#include "engine/recovery/audio_gap_tracker.h"

#include <algorithm>
#include <iterator>

namespace plax {
namespace {

constexpr int64_t kSessionGiveUpAgeMs = 650;
constexpr int64_t kLiveGiveUpAgeMs = 6500;
constexpr int64_t kFirstNackWaitMs = 70;
constexpr int64_t kPurgeIntervalMs = 2000;
// An answer may still arrive for a while, and its delay is worth measuring.
constexpr int64_t kKeepAbandonedMs = 500;
constexpr size_t kMaxMappings = 2500;
constexpr uint32_t kMaxTimedGaps = 500;

template <typename Map>
void keep_highest(Map& map, size_t count) {
  while (map.size() > count) map.erase(map.begin());
}

}  // namespace

AudioGapTracker::AudioGapTracker(TransmissionMode mode)
    : give_up_age_ms_(mode == TransmissionMode::kUdpLive ? kLiveGiveUpAgeMs : kSessionGiveUpAgeMs) {
}

std::optional<int64_t> AudioGapTracker::on_packet(const NackPacketInfo& info,
                                                  std::optional<uint64_t> played, int64_t now_ms,
                                                  ArqRecvStat::Medium& stat) {
  if (info.source_number) {
    tsn_by_source_.emplace(*info.source_number, info.tsn);
    keep_highest(tsn_by_source_, kMaxMappings);
  }
  abandon_stale(played, now_ms);
  purge(now_ms, stat);

  // The first packet only sets the starting point, so nothing before it counts as missing. Later,
  // with 10 reached and 14 arriving, the advance is 4 and the 3 tsns from 11 on are missing.
  if (!last_tsn_) last_tsn_ = info.tsn;
  if (info.tsn <= *last_tsn_) return missing_.on_arrival(info.tsn, now_ms);
  const uint32_t advance = info.tsn - *last_tsn_;
  if (advance < MissingList::kMaxAdvance) {
    missing_.add_missing(*last_tsn_ + 1, advance - 1, now_ms);
  } else {
    missing_.clear();
  }
  last_tsn_ = info.tsn;
  return std::nullopt;
}

std::vector<uint32_t> AudioGapTracker::take_batch(uint32_t rtt_ms, int64_t now_ms,
                                                  ArqRecvStat::Medium& stat) {
  const auto eligible = [&](const NackItem& item) {
    if (item.last_nack_ms) return !item.abandoned_ms;
    // The wait must be exceeded: a gap first seen at 1000 qualifies at 1071.
    return !wait_before_first_nack_ || now_ms - item.first_missed_ms > kFirstNackWaitMs;
  };
  return missing_.take_batch(eligible, rtt_ms, now_ms, stat);
}

void AudioGapTracker::map_audio_sequence(uint32_t source_number, uint32_t audio_sequence) {
  source_by_audio_sequence_.emplace(audio_sequence, source_number);
  keep_highest(source_by_audio_sequence_, kMaxMappings);
}

// The tsn that playback has reached, or 0 when it cannot be told. Forgets the mappings up to it.
uint32_t AudioGapTracker::take_played_tsn(uint64_t played) {
  const auto source = source_by_audio_sequence_.find(played);
  if (source == source_by_audio_sequence_.end()) return 0;
  // The played packet may have no tsn on record, so the nearest source at or below it serves. If
  // `played` is source 7, and sources 5, 6 and 8 have tsns 9, 10 and 13, the answer is 10.
  const auto unplayed = tsn_by_source_.upper_bound(source->second);
  const uint32_t tsn = unplayed == tsn_by_source_.begin() ? 0 : std::prev(unplayed)->second;
  source_by_audio_sequence_.erase(source_by_audio_sequence_.begin(), std::next(source));
  tsn_by_source_.erase(tsn_by_source_.begin(), unplayed);
  return tsn;
}

void AudioGapTracker::abandon_stale(std::optional<uint64_t> played, int64_t now_ms) {
  const uint32_t played_tsn = played ? take_played_tsn(*played) : 0;
  for (auto& [tsn, item] : missing_.items()) {
    const bool stale =
        played ? tsn <= played_tsn : now_ms - item.first_missed_ms >= give_up_age_ms_;
    // Tsns and the times they were first missed rise together, so the first fresh entry ends the
    // search.
    if (!stale) break;
    if (!item.abandoned_ms) item.abandoned_ms = now_ms;
  }
}

void AudioGapTracker::purge(int64_t now_ms, ArqRecvStat::Medium& stat) {
  if (!last_purge_ms_) last_purge_ms_ = now_ms;
  if (now_ms - *last_purge_ms_ < kPurgeIntervalMs) return;
  last_purge_ms_ = now_ms;
  auto& items = missing_.items();
  while (!items.empty()) {
    // Marked entries lie at the front of the map. One marked at 1700 survives a purge at 2000,
    // only 300 ms later, and goes in the next, at 4000 or after.
    const auto abandoned_ms = items.begin()->second.abandoned_ms;
    if (!abandoned_ms || now_ms - *abandoned_ms < kKeepAbandonedMs) break;
    items.erase(items.begin());
    ++stat.given_up;
  }
}

void AudioGapTimer::on_sequence(uint32_t sequence, int64_t now_ms) {
  last_delay_ms_ = 0;
  if (highest_ == 0) highest_ = sequence;
  if (sequence > highest_) {
    // A jump from 10 to 14 times 11, 12 and 13. After a longer jump only the 500 just below
    // `sequence` are timed, which also bounds the loop.
    const uint32_t skipped = std::min(sequence - highest_ - 1, kMaxTimedGaps);
    for (uint32_t gap = sequence - skipped; gap < sequence; ++gap) missed_at_ms_[gap] = now_ms;
    keep_highest(missed_at_ms_, kMaxTimedGaps);
    highest_ = sequence;
  } else if (const auto gap = missed_at_ms_.extract(sequence)) {
    // The gap has left the map by now, so a duplicate of this packet measures 0.
    last_delay_ms_ = now_ms - gap.mapped();
  }
}

void AudioGapTimer::skip_to(uint32_t sequence) {
  highest_ = std::max(highest_, sequence);
}

}  // namespace plax
