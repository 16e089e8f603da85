/*
 * Tracks which audio and video packets to ask for again, and feeds the delays it sees to a jitter
 * estimator. Arrivals enter through `insert_packet`, which passes them to the audio or the video
 * side; `get_nack_list` takes its batches from the same side. One mutex guards settings, lists and
 * statistics, but it is released while the position query and the estimator run. While disabled, a
 * round-trip time or extra delay is ignored, not stored, so enabling comes first.
 */
#include "engine/recovery/nack_generate.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kStatPeriodMs = 2000;
constexpr size_t kLoggedBatchSize = 50;

bool is_video_kind(MediaKind kind) {
  return kind == MediaKind::kVideo || kind == MediaKind::kKeyVideo;
}

std::string describe(const std::vector<uint32_t>& batch) {
  std::string text;
  for (const uint32_t tsn : batch) text.append(" tsn ").append(std::to_string(tsn)).append(" ");
  return text;
}

}  // namespace

void NackGenerate::enable(bool enabled) {
  const std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void NackGenerate::set_rtt(uint32_t rtt_ms) {
  const std::lock_guard lock(mutex_);
  if (!enabled_) return;
  rtt_ms_ = std::max(kMinArqRttMs, rtt_ms);
  estimator_rtt_ms_ =
      std::max<uint16_t>(kMinArqRttMs, static_cast<uint16_t>(extra_delay_ms_ + rtt_ms));
}

void NackGenerate::set_extra_delay(uint16_t extra_ms) {
  const std::lock_guard lock(mutex_);
  // The estimator's figure is not recomputed here; the new delay takes effect with the next
  // `set_rtt`.
  if (enabled_) extra_delay_ms_ = extra_ms;
}

void NackGenerate::set_peer_id(uint64_t peer_id) {
  const std::lock_guard lock(mutex_);
  peer_id_ = peer_id;
}

void NackGenerate::set_arq_estimator(std::shared_ptr<ArqJitterEstimator> estimator) {
  const std::lock_guard lock(mutex_);
  estimator_ = std::move(estimator);
}

void NackGenerate::set_played_position_query(PlayedPositionQuery query) {
  const std::lock_guard lock(mutex_);
  // Shared ownership lets a running call keep its query alive while another thread replaces it. An
  // empty function removes the query.
  played_position_ = query ? std::make_shared<PlayedPositionQuery>(std::move(query)) : nullptr;
}

bool NackGenerate::insert_packet(const NackPacketInfo& info, MediaKind kind, int64_t now_ms) {
  const bool audio = kind == MediaKind::kAudio;
  // This has to come before the lock: the query takes the same mutex itself and lets it go for the
  // callback.
  const auto played = audio ? query_played_position() : std::nullopt;

  std::unique_lock lock(mutex_);
  if (!enabled_ || !(audio || is_video_kind(kind))) return false;
  // The first packet after the two seconds clears the figures, so `stat` shows the current period
  // so far, and old figures stay while nothing arrives.
  if (now_ms - stat_start_ms_ >= kStatPeriodMs) {
    stat_ = {};
    stat_start_ms_ = now_ms;
  }
  const auto arq_delay_ms = audio ? audio_.on_packet(info, played, now_ms, stat_.audio)
                                  : video_.on_packet(info, kind, now_ms);

  // The copied pointer keeps the estimator alive once the lock is gone, even if
  // `set_arq_estimator` replaces it meanwhile.
  if (const auto estimator = estimator_) {
    // A packet without a retransmission delay still gives a sample, of 0 for video or the bare gap
    // delay for audio; without those the estimator would see only the bad cases.
    const int64_t sample_ms = arq_delay_ms.value_or(0) + (audio ? gap_timer_.last_delay_ms() : 0);
    const uint16_t rtt_ms = estimator_rtt_ms_;
    lock.unlock();
    if (audio) estimator->add_rtt(rtt_ms);
    estimator->add_sample(info.run_start, sample_ms);
    estimator->update(now_ms);
    const auto estimate_ms = static_cast<uint64_t>(estimator->get_delay());
    lock.lock();
    // The statistics are looked up only after locking again, since another thread may have started
    // a new period in between.
    uint64_t& peak_ms = (audio ? stat_.audio : stat_.video).max_arq_delay_ms;
    peak_ms = std::max(peak_ms, estimate_ms);
  }
  return arq_delay_ms.has_value();
}

void NackGenerate::add_audio_seq(uint32_t source_number, uint32_t audio_sequence, int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  if (!enabled_) return;
  audio_.map_audio_sequence(source_number, audio_sequence);
  // The gap delay is used only for estimator samples, so gaps are not timed without one.
  if (estimator_) gap_timer_.on_sequence(audio_sequence, now_ms);
}

void NackGenerate::on_fec_audio(std::optional<uint32_t> audio_sequence) {
  const std::lock_guard lock(mutex_);
  if (!enabled_) return;
  audio_.expect_repair_packets();
  if (audio_sequence) gap_timer_.skip_to(*audio_sequence);
}

std::vector<uint32_t> NackGenerate::get_nack_list(MediaKind kind, int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  std::vector<uint32_t> batch;
  if (!enabled_) return batch;
  // A kind that is neither audio nor video leaves the batch empty.
  if (kind == MediaKind::kAudio) batch = audio_.take_batch(rtt_ms_, now_ms, stat_.audio);
  if (is_video_kind(kind)) batch = video_.take_batch(kind, rtt_ms_, now_ms, stat_.video);
  if (mode_ == TransmissionMode::kMediaSession && batch.size() >= kLoggedBatchSize) {
    ELOG_DETAIL(kDebug, "[ARQ]video batch : %s rtt_ %u", describe(batch).c_str(), rtt_ms_);
  }
  return batch;
}

void NackGenerate::remove_range(uint32_t first, uint32_t last, MediaKind kind) {
  const std::lock_guard lock(mutex_);
  if (!enabled_ || !(kind == MediaKind::kAudio || is_video_kind(kind))) return;
  MissingList& missing = kind == MediaKind::kAudio ? audio_.missing() : video_.missing(kind);
  // The audio figure counts only what was given up for age.
  stat_.video.given_up += missing.remove_range(first, last);
}

void NackGenerate::remove_until(uint32_t last, MediaKind kind) {
  // Audio is left alone here. `remove_range` does the locking, so this must not hold the mutex.
  if (is_video_kind(kind)) remove_range(0, last, kind);
}

void NackGenerate::reset() {
  const std::lock_guard lock(mutex_);
  if (!enabled_) return;
  // Only the two video lists are emptied; audio entries, round-trip time and statistics stay.
  video_.missing(MediaKind::kVideo).clear();
  video_.missing(MediaKind::kKeyVideo).clear();
}

bool NackGenerate::empty() const {
  const std::lock_guard lock(mutex_);
  return video_.empty() && audio_.empty();
}

ArqRecvStat NackGenerate::stat() const {
  const std::lock_guard lock(mutex_);
  return enabled_ ? stat_ : ArqRecvStat{};
}

std::optional<uint64_t> NackGenerate::query_played_position() const {
  std::unique_lock lock(mutex_);
  if (!enabled_ || !played_position_) return std::nullopt;
  // Copied under the lock and called without it, so a slow callback does not hold up other
  // threads, and one that calls back into this object does not block on the mutex.
  const auto query = played_position_;
  const uint64_t peer_id = peer_id_;
  lock.unlock();
  return (*query)(peer_id);
}

}  // namespace plax
