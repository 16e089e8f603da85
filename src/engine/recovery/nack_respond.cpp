#include "engine/recovery/nack_respond.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr uint32_t kSessionCapacity = 975;
constexpr uint32_t kLiveCapacity = kLargestResendHistory;
// After this long the receiver is better served by a key frame, or by concealment.
constexpr int64_t kUsefulAgeMs = kVideoResendAgeMs;
// A call's video is never sent again past kUsefulAgeMs, so its record forgets packets well after
// that, whatever its capacity: key frames come seconds or minutes apart, and their record would
// otherwise fill for an hour, each packet pinning the heap around it.
constexpr int64_t kVideoHeldMs = 3000;
constexpr uint32_t kMaxAudioResends = 2;
constexpr uint32_t kVideoResendsBeforeKeyFrame = 7;
constexpr uint32_t kMaxCountedResends = 20;
constexpr int64_t kStatPeriodMs = 2000;
constexpr int64_t kPauseMs = 500;
constexpr int64_t kStoppedMs = 20'000;

}  // namespace

NackRespond::NackRespond(TransmissionMode mode, bool audio)
    : mode_(mode),
      audio_(audio),
      capacity_(mode == TransmissionMode::kUdpLive ? kLiveCapacity : kSessionCapacity) {}

void NackRespond::enable(bool enabled) {
  const std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void NackRespond::set_rtt(uint32_t rtt_ms) {
  const std::lock_guard lock(mutex_);
  if (enabled_) rtt_ms_ = std::max(kMinArqRttMs, rtt_ms);
}

void NackRespond::set_low_bandwidth(bool low) {
  const std::lock_guard lock(mutex_);
  if (enabled_) low_bandwidth_ = low;
}

void NackRespond::set_capacity(uint32_t packets) {
  const std::lock_guard lock(mutex_);
  if (enabled_) capacity_ = packets;
}

uint32_t NackRespond::capacity() const {
  const std::lock_guard lock(mutex_);
  return capacity_;
}

void NackRespond::add_sent_packet(uint32_t sequence, ByteView packet, uint32_t redundancy_count,
                                  MediaKind kind, bool redundant, int64_t now_ms) {
  int64_t gap_ms = 0;
  {
    const std::lock_guard lock(mutex_);
    if (!enabled_) return;
    if (mode_ == TransmissionMode::kUdpLive) {
      sequence = static_cast<uint32_t>(unwrapper_.unwrap(static_cast<uint16_t>(sequence)));
    }
    gap_ms = now_ms - last_filed_ms_.value_or(now_ms);
    last_filed_ms_ = now_ms;
    count_filed(redundancy_count, redundant, now_ms);
    history_.insert_or_assign(sequence,
                              RtxHistoryEntry{to_bytes(packet), redundancy_count, now_ms, now_ms});
    while (history_.size() > capacity_) erase_oldest();
    if (!audio_ && mode_ != TransmissionMode::kUdpLive) {
      while (now_ms - history_.begin()->second.created_ms > kVideoHeldMs) erase_oldest();
    }
  }
  if (gap_ms > kPauseMs && kind != MediaKind::kKeyVideo) {
    ELOG_DETAIL(kDebug, "arq_res %s_recv_time_gap is %" PRId64, audio_ ? "audio" : "video", gap_ms);
  }
}

RtxAnswer NackRespond::respond(std::span<const uint32_t> sequences, bool bypass_age_check,
                               int64_t now_ms, const ResendGate& may_leave) {
  RtxAnswer answer;
  Refusals refusals;
  {
    const std::lock_guard lock(mutex_);
    if (!enabled_) return answer;
    for (const uint32_t sequence : sequences) {
      const auto found = history_.find(sequence);
      if (found == history_.end()) {
        answer.need_key_frame = true;
        if (refusals.not_held++ == 0) refusals.first_not_held = sequence;
        continue;
      }
      RtxHistoryEntry& entry = found->second;
      // The last copy may still be on its way.
      if (now_ms - entry.last_sent_ms <= rtt_ms_) continue;
      const bool admitted = audio_ ? admit_audio(entry, refusals)
                                   : admit_video(entry, bypass_age_check, now_ms, answer, refusals);
      // Asked last, so that it is charged only for what leaves.
      if (!admitted || (may_leave && !may_leave(entry.packet.size()))) continue;
      if (audio_)
        answer.redundancy_count = std::min(answer.redundancy_count, entry.redundancy_count);
      ++entry.send_count;
      entry.last_sent_ms = now_ms;
      answer.sequences.push_back(sequence);
      answer.packets.push_back(entry.packet);
      count_resent(sequence, entry, bypass_age_check, refusals);
    }
    admit_lines(now_ms, refusals);
  }
  log(refusals);
  return answer;
}

void NackRespond::deactivate_after(uint32_t after, uint32_t last) {
  const std::lock_guard lock(mutex_);
  auto entry = history_.find(after);
  if (entry == history_.end()) return;
  for (++entry; entry != history_.end() && entry->first <= last; ++entry) {
    entry->second.active = false;
  }
}

void NackRespond::deactivate(uint32_t first, uint32_t last) {
  const std::lock_guard lock(mutex_);
  for (auto entry = history_.lower_bound(first); entry != history_.end() && entry->first <= last;
       ++entry) {
    entry->second.active = false;
  }
}

void NackRespond::set_departure_time(uint32_t sequence, int64_t time_ms) {
  const std::lock_guard lock(mutex_);
  const auto entry = find_departing(sequence);
  if (entry == history_.end()) return;
  entry->second.created_ms = time_ms;
  entry->second.last_sent_ms = time_ms;
}

void NackRespond::set_sent_time(uint32_t sequence, int64_t time_ms) {
  const std::lock_guard lock(mutex_);
  const auto entry = history_.find(sequence);
  if (entry != history_.end()) entry->second.last_sent_ms = time_ms;
}

ArqRespondStat NackRespond::stat() const {
  const std::lock_guard lock(mutex_);
  ArqRespondStat stat;
  if (enabled_) (audio_ ? stat.audio : stat.video) = stat_;
  return stat;
}

NackRespond::History::iterator NackRespond::find_departing(uint32_t sequence) {
  // Outside what is held: a packet of the other kind, which the other history holds.
  if (history_.empty() || sequence < history_.begin()->first ||
      sequence > history_.rbegin()->first) {
    return history_.end();
  }
  if (last_departure_ != history_.end()) {
    if (const auto next = std::next(last_departure_);
        next != history_.end() && next->first == sequence) {
      return last_departure_ = next;
    }
  }
  const auto found = history_.find(sequence);
  if (found != history_.end()) last_departure_ = found;
  return found;
}

void NackRespond::erase_oldest() {
  if (last_departure_ == history_.begin()) last_departure_ = history_.end();
  history_.erase(history_.begin());
}

void NackRespond::count_filed(uint32_t redundancy_count, bool redundant, int64_t now_ms) {
  if (now_ms - stat_start_ms_ >= kStatPeriodMs) {
    stat_ = {};
    stat_start_ms_ = now_ms;
  }
  ++stat_.total_pkts;
  if (redundant) {
    stat_.redundant_pkts += audio_ ? std::max(redundancy_count, 1U) : 1;
  } else {
    ++stat_.source_pkts;
  }
}

bool NackRespond::admit_audio(const RtxHistoryEntry& entry, Refusals& refusals) const {
  if (!entry.active) {
    ++refusals.inactive;
    return false;
  }
  if (entry.send_count >= kMaxAudioResends || rtt_ms_ > kUsefulAgeMs) {
    ++refusals.resent_enough;
    return false;
  }
  return true;
}

bool NackRespond::admit_video(RtxHistoryEntry& entry, bool bypass_age_check, int64_t now_ms,
                              RtxAnswer& answer, Refusals& refusals) const {
  if (!entry.active) return false;
  answer.redundancy_count = 0;
  if (low_bandwidth_ && (entry.send_count > 0 || rtt_ms_ > kUsefulAgeMs)) {
    answer.need_key_frame = true;
    ++refusals.low_bandwidth;
    return false;
  }
  if (bypass_age_check) {
    if (entry.send_count < kMaxAnyAgeVideoResends) return true;
    if (!entry.key_frame_asked) answer.need_key_frame = entry.key_frame_asked = true;
    ++refusals.resent_enough;
    return false;
  }
  const bool too_old = now_ms - entry.created_ms > kUsefulAgeMs;
  if (!entry.key_frame_asked && (too_old || entry.send_count >= kVideoResendsBeforeKeyFrame)) {
    answer.need_key_frame = entry.key_frame_asked = true;
    return false;
  }
  return !too_old;
}

void NackRespond::count_resent(uint32_t sequence, const RtxHistoryEntry& entry,
                               bool bypass_age_check, Refusals& refusals) {
  ++stat_.total_pkts;
  ++stat_.arq_pkts;
  if (audio_) {
    ++refusals.audio_resent;
    refusals.largest_send_count = std::max(refusals.largest_send_count, entry.send_count);
  }
  if (entry.send_count <= kMaxCountedResends) {
    stat_.max_respond_pkts = std::max<uint64_t>(stat_.max_respond_pkts, entry.send_count);
    return;
  }
  ELOG(kDebug,
       "#arq_res_inner_video time_now %" PRId64
       "  rtt %u  tsn %u  send_cnt %u  timeDiff-res-to-create %" PRId64 "  is_bypass_arq %d",
       entry.last_sent_ms, rtt_ms_, sequence, entry.send_count,
       entry.last_sent_ms - entry.created_ms, bypass_age_check);
}

std::optional<int64_t> NackRespond::silence_ms(int64_t now_ms) const {
  const int64_t gap_ms = now_ms - last_filed_ms_.value_or(now_ms);
  if (audio_ ? gap_ms > kStoppedMs : gap_ms > kPauseMs && gap_ms < kStoppedMs) return gap_ms;
  return std::nullopt;
}

// Each kind of line is held back on its own count, and only where the log would write it: what
// only the debug level shows must not take the turn of a refusal that the info level reports.
void NackRespond::admit_lines(int64_t now_ms, Refusals& refusals) {
  if (const auto gap_ms = silence_ms(now_ms);
      gap_ms && engine_logger().admits(EngineLogLevel::kDebug) && silence_lines_.admit(now_ms)) {
    refusals.silence_ms = gap_ms;
  }
  const bool refused = refusals.inactive + refusals.resent_enough + refusals.low_bandwidth > 0;
  if (!refused && refusals.not_held == 0 && refusals.audio_resent == 0) return;
  refusals.level = refused ? EngineLogLevel::kInfo : EngineLogLevel::kDebug;
  LogThrottle& lines = refused ? refusal_lines_ : detail_lines_;
  if (!engine_logger().admits(refusals.level) || !lines.admit(now_ms)) return;
  refusals.admitted = true;
  refusals.held_back = lines.held_back();
  refusals.history_first = history_.empty() ? 0 : history_.begin()->first;
  refusals.history_last = history_.empty() ? 0 : history_.rbegin()->first;
}

// One line for the whole request, at the info level when it holds a refusal.
void NackRespond::log(const Refusals& refusals) const {
  const char* medium = audio_ ? "audio" : "video";
  if (refusals.silence_ms) {
    ELOG(kDebug, "arq_res %s_recv_time_gap is %" PRId64, medium, *refusals.silence_ms);
  }
  if (!refusals.admitted) return;
  engine_log(
      {refusals.level, __FILE__, __LINE__},
      "#arq_res_inner_%s not_respond_pkt: not_find %zu (first tsn %u, histrity_bengin_tsn %u, "
      "histrity_end_tsn %u), is_not_activity %zu, resent_enough %zu, low_bandwidth %zu; "
      "rtx %zu (largest send_cnt %u); %" PRIu64 " lines held back",
      medium, refusals.not_held, refusals.first_not_held, refusals.history_first,
      refusals.history_last, refusals.inactive, refusals.resent_enough, refusals.low_bandwidth,
      refusals.audio_resent, refusals.largest_send_count, refusals.held_back);
}

}  // namespace plax
