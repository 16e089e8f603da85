#include "engine/video/playback_monitor.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kWindowMs = 2000;
constexpr int64_t kNoticeableGapMs = 200;

}  // namespace

std::optional<uint32_t> PlaybackMonitor::on_read(const UnpackedVideoFrame* frame, int64_t now_ms) {
  if (!stuck_) {
    stuck_ = StuckWindow{now_ms};
    last_output_ms_ = now_ms;
  }
  if (frame) {
    add_gap(now_ms - last_output_ms_);
    last_output_ms_ = now_ms;
    stuck_->max_frame_delay_ms = std::max(stuck_->max_frame_delay_ms, now_ms - frame->recv_ms);
  }
  if (now_ms - stuck_->start_ms > kWindowMs) close_stuck_window(now_ms);
  return frame ? add_delay(now_ms - frame->recv_ms, now_ms) : std::nullopt;
}

void PlaybackMonitor::add_gap(int64_t gap_ms) {
  if (gap_ms > 0) stats_.output_interval.add(gap_ms);
  if (gap_ms < kNoticeableGapMs) {
    stuck_->normal_ms += gap_ms;
  } else if (gap_ms < stuck_threshold_ms_) {
    stuck_->low_stall_ms += gap_ms;
  }
}

// Long stalls are what the other gaps leave of the window, so one that is still going on counts.
void PlaybackMonitor::close_stuck_window(int64_t now_ms) {
  const int64_t span_ms = now_ms - stuck_->start_ms;
  int64_t high_ms =
      std::clamp<int64_t>(span_ms - stuck_->normal_ms - stuck_->low_stall_ms, 0, kWindowMs);
  if (high_ms < stuck_threshold_ms_) high_ms = 0;

  auto& stalls = stats_.stalls;
  stalls.low_level_percent = stuck_->low_stall_ms * 100 / span_ms;
  stalls.high_level_percent = high_ms * 100 / span_ms;
  stalls.times = stuck_threshold_ms_ > 0 ? static_cast<uint32_t>(high_ms / stuck_threshold_ms_) : 0;
  stats_.max_frame_delay_ms = stuck_->max_frame_delay_ms;
  stuck_ = StuckWindow{now_ms};

  ELOG(kDebug,
       "video stuck lowlevel_ratio=%" PRId64 ", highlevel_ratio=%" PRId64 ", stuck_times:%u",
       stalls.low_level_percent, stalls.high_level_percent, stalls.times);
  stall_percent_sum_ += stalls.low_level_percent + stalls.high_level_percent;
  stall_times_sum_ += stalls.times;
}

std::optional<uint32_t> PlaybackMonitor::add_delay(int64_t delay_ms, int64_t now_ms) {
  if (!delays_) delays_ = DelayWindow{now_ms};
  delays_->total_ms += delay_ms;
  ++delays_->frames;
  if (now_ms - delays_->start_ms < kWindowMs) return std::nullopt;

  const auto mean_ms = static_cast<uint32_t>(delays_->total_ms / delays_->frames);
  ELOG(kDebug,
       "[VideoJB][uid %" PRIu64 "]buffer_delay %u stuck_times %" PRId64 " stuck_low_num %" PRId64
       " stuck_high_num 0",
       uid_, mean_ms, stall_times_sum_, stall_percent_sum_);
  delays_ = DelayWindow{now_ms};
  stall_percent_sum_ = 0;
  stall_times_sum_ = 0;
  return mean_ms;
}

}  // namespace plax
