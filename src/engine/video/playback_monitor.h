#pragma once

#include <cstdint>
#include <optional>

#include "engine/video/video_frame.h"
#include "engine/video/video_jitter_stats.h"

namespace plax {

// Measures what the viewer gets, in windows of two seconds: how much of the time the picture stood
// still, and how long frames waited in the buffer. Not thread-safe.
class PlaybackMonitor {
 public:
  // It writes its results to `stats`, which must outlive it.
  PlaybackMonitor(uint64_t uid, int64_t stuck_threshold_ms, VideoJitterStatInfo& stats)
      : uid_(uid), stuck_threshold_ms_(stuck_threshold_ms), stats_(stats) {}

  // After every attempt to read a frame; `frame` is null when it failed. Returns the mean wait in
  // the buffer whenever a window of those closes.
  std::optional<uint32_t> on_read(const UnpackedVideoFrame* frame, int64_t now_ms);

 private:
  struct StuckWindow {
    int64_t start_ms;
    int64_t normal_ms = 0;
    int64_t low_stall_ms = 0;
    int64_t max_frame_delay_ms = 0;
  };

  struct DelayWindow {
    int64_t start_ms;
    int64_t total_ms = 0;
    int64_t frames = 0;
  };

  void add_gap(int64_t gap_ms);
  void close_stuck_window(int64_t now_ms);
  std::optional<uint32_t> add_delay(int64_t delay_ms, int64_t now_ms);

  uint64_t uid_;
  int64_t stuck_threshold_ms_;
  VideoJitterStatInfo& stats_;

  int64_t last_output_ms_ = 0;
  std::optional<StuckWindow> stuck_;
  std::optional<DelayWindow> delays_;
  // Since the last buffer-delay log line.
  int64_t stall_percent_sum_ = 0;
  int64_t stall_times_sum_ = 0;
};

}  // namespace plax
