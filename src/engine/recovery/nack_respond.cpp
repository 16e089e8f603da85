#include "engine/recovery/nack_respond.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr uint32_t kSessionCapacity = 975;
constexpr uint32_t kLiveCapacity = 2600;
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
  const std::lock_guard lock(mutex_);
  if (!enabled_) return;
  if (mode_ == TransmissionMode::kUdpLive) {
    sequence = static_cast<uint32_t>(unwrapper_.unwrap(static_cast<uint16_t>(sequence)));
  }
  const int64_t gap_ms = now_ms - last_filed_ms_.value_or(now_ms);
  if (gap_ms > kPauseMs && kind != MediaKind::kKeyVideo) {
    ELOG_DETAIL(kDebug, "arq_res %s_recv_time_gap is %" PRId64, audio_ ? "audio" : "video", gap_ms);
  }
  last_filed_ms_ = now_ms;
  count_filed(redundancy_count, redundant, now_ms);
  history_.insert_or_assign(sequence,
                            RtxHistoryEntry{to_bytes(packet), redundancy_count, now_ms, now_ms});
  while (history_.size() > capacity_) erase_oldest();
  if (audio_ || mode_ == TransmissionMode::kUdpLive) return;
  while (now_ms - history_.begin()->second.created_ms > kVideoHeldMs) erase_oldest();
}

RtxAnswer NackRespond::respond(std::span<const uint32_t> sequences, bool bypass_age_check,
                               int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  RtxAnswer answer;
  if (!enabled_) return answer;
  log_silence(now_ms);
  for (const uint32_t sequence : sequences) {
    const auto found = history_.find(sequence);
    if (found == history_.end()) {
      answer.need_key_frame = true;
      log_not_held(sequence);
      continue;
    }
    RtxHistoryEntry& entry = found->second;
    // The last copy may still be on its way.
    if (now_ms - entry.last_sent_ms <= rtt_ms_) continue;
    const bool admitted =
        audio_ ? admit_audio(entry, answer) : admit_video(entry, bypass_age_check, now_ms, answer);
    if (!admitted) continue;
    ++entry.send_count;
    entry.last_sent_ms = now_ms;
    answer.sequences.push_back(sequence);
    answer.packets.push_back(entry.packet);
    count_resent(sequence, entry, bypass_age_check);
  }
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

bool NackRespond::admit_audio(const RtxHistoryEntry& entry, RtxAnswer& answer) const {
  if (!entry.active) {
    ELOG(kInfo, "#arq_res_inner_audio not_respond_pkt becase this pkt is_not_activity");
    return false;
  }
  if (entry.send_count >= kMaxAudioResends || rtt_ms_ > kUsefulAgeMs) {
    ELOG(kInfo, "#arq_res_inner_audio not_respond_pkt because in low_bandwidth");
    return false;
  }
  answer.redundancy_count = std::min(answer.redundancy_count, entry.redundancy_count);
  return true;
}

bool NackRespond::admit_video(RtxHistoryEntry& entry, bool bypass_age_check, int64_t now_ms,
                              RtxAnswer& answer) const {
  if (!entry.active) return false;
  answer.redundancy_count = 0;
  if (low_bandwidth_ && (entry.send_count > 0 || rtt_ms_ > kUsefulAgeMs)) {
    answer.need_key_frame = true;
    ELOG(kInfo, "#arq_res_inner_video not_respond_pkt becase in low_bandwidth");
    return false;
  }
  if (bypass_age_check) return true;
  const bool too_old = now_ms - entry.created_ms > kUsefulAgeMs;
  if (!entry.key_frame_asked && (too_old || entry.send_count >= kVideoResendsBeforeKeyFrame)) {
    answer.need_key_frame = entry.key_frame_asked = true;
    return false;
  }
  return !too_old;
}

void NackRespond::count_resent(uint32_t sequence, const RtxHistoryEntry& entry,
                               bool bypass_age_check) {
  ++stat_.total_pkts;
  ++stat_.arq_pkts;
  if (audio_) {
    ELOG(kDebug, "audio rtx count:%u, is_low_bw:%d", entry.send_count, low_bandwidth_);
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

void NackRespond::log_not_held(uint32_t sequence) const {
  ELOG_DETAIL(kDebug,
              "#arq_res_inner media_tye %d PktHistoryVector not find require tsn %u  "
              "histrity_bengin_tsn %u  histrity_end_tsn %u",
              audio_, sequence, history_.empty() ? 0 : history_.begin()->first,
              history_.empty() ? 0 : history_.rbegin()->first);
}

void NackRespond::log_silence(int64_t now_ms) const {
  const int64_t gap_ms = now_ms - last_filed_ms_.value_or(now_ms);
  if (audio_ ? gap_ms > kStoppedMs : gap_ms > kPauseMs && gap_ms < kStoppedMs) {
    ELOG(kDebug, "arq_res %s_recv_time_gap is %" PRId64, audio_ ? "audio" : "video", gap_ms);
  }
}

}  // namespace plax
