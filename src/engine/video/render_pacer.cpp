#include "engine/video/render_pacer.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kPollIntervalMs = 20;
constexpr int64_t kMaxIntervalMs = 200;
constexpr int64_t kBacklogMs = 600;

constexpr uint32_t kFirstLowDelayVersion = 49;
constexpr int64_t kMinLowDelayIntervalMs = 30;
constexpr size_t kSmoothedIntervals = 4;

}  // namespace

RenderPacer::RenderPacer(uint64_t uid, uint32_t os_type, AudioPlayoutQueries audio)
    : uid_(uid), audio_(std::move(audio)), jitter_(uid, os_type) {
  reset();
}

void RenderPacer::reset() {
  jitter_.reset();
  synchronizer_.emplace(uid_, audio_);
  av_sync_enabled_ = true;
  audio_frame_ms_ = kShortAudioFrameMs;
  next_read_ms_.reset();
  last_buffer_delay_ms_ = 0;
}

void RenderPacer::set_audio_frame_ms(int frame_ms) {
  if (std::exchange(audio_frame_ms_, frame_ms) != frame_ms) {
    ELOG(kInfo, "[VideoJB]audio_frame_size change to %d", frame_ms);
  }
}

void RenderPacer::set_peer_protocol_version(uint32_t version) {
  if (std::exchange(peer_protocol_version_, version) != version) {
    ELOG(kInfo, "[VideoJB]peer_protocol_version %u", version);
  }
}

void RenderPacer::on_input_frame(const UnpackedVideoFrame& frame) {
  jitter_.on_input_frame(frame);
  if (!next_read_ms_) next_read_ms_ = frame.recv_ms;
}

void RenderPacer::on_read(const UnpackedVideoFrame* frame, int64_t now_us) {
  const int64_t now_ms = now_us / 1000;
  if (frame) last_buffer_delay_ms_ = now_ms - frame->recv_ms;

  const int64_t origin_ms = frame ? jitter_.on_output_frame(*frame, now_ms) : kPollIntervalMs;
  const int64_t synced_ms =
      av_sync_enabled_ ? synchronizer_->sync(frame, origin_ms, now_ms) : origin_ms;
  int64_t optimized_ms = origin_ms;
  int64_t interval_ms = synced_ms;
  if (audio_frame_ms_ == kShortAudioFrameMs && peer_protocol_version_ >= kFirstLowDelayVersion) {
    if (frame) timing_.update_frame_timing(*frame, now_us);
    interval_ms = optimized_ms = apply_timing_delay(synced_ms);
    // The low-delay rule may strengthen a correction, but never weaken it.
    if (synced_ms < origin_ms) interval_ms = std::min(synced_ms, optimized_ms);
    if (synced_ms > origin_ms) interval_ms = std::max(synced_ms, optimized_ms);
  }
  interval_ms = hurry_backlog(std::min(interval_ms, kMaxIntervalMs), frame != nullptr);
  if (synced_ms > origin_ms) jitter_.on_output_held(interval_ms);

  ELOG(kTrace,
       "[Jitter]origin_interval %" PRId64 " synced_interval %" PRId64 " optimized_interval %" PRId64
       " cur_render_interval %" PRId64,
       origin_ms, synced_ms, optimized_ms, interval_ms);
  next_read_ms_ = now_ms + interval_ms;
}

// Reads a little faster than frames come while the link is calm, which keeps the buffer empty.
int64_t RenderPacer::apply_timing_delay(int64_t interval_ms) {
  if (jitter_.link_is_calm()) interval_ms = interval_ms * 4 / 5;
  auto& recent = recent_intervals_ms_;
  recent.push_back(std::max(interval_ms, kMinLowDelayIntervalMs));
  if (recent.size() > kSmoothedIntervals) recent.pop_front();
  if (recent.size() <= 2) return recent.back();
  return std::accumulate(recent.begin(), recent.end(), int64_t{0}) / std::ssize(recent);
}

int64_t RenderPacer::hurry_backlog(int64_t interval_ms, bool frame_was_read) const {
  if (last_buffer_delay_ms_ <= kBacklogMs) return interval_ms;
  ELOG(kDebug, "[Jitter]last_buffer_delay_ %" PRId64, last_buffer_delay_ms_);
  return frame_was_read ? 0 : interval_ms / 2;
}

}  // namespace plax
