#pragma once

#include <cstdint>

namespace plax {

// One member's video jitter buffer. Counters run from its last reset; while it is disabled,
// everything but `stalls` reads -1.
struct VideoJitterStatInfo {
  // Extremes since the previous report.
  struct IntervalRange {
    int64_t min_ms = 0;
    int64_t max_ms = 0;

    void add(int64_t interval_ms) {
      if (interval_ms > max_ms) max_ms = interval_ms;
      if (interval_ms < min_ms || min_ms == 0) min_ms = interval_ms;
    }
  };

  // The last finished window of about two seconds.
  struct Stalls {
    int64_t low_level_percent = 0;   // time in gaps from 200 ms up to the stuck threshold
    int64_t high_level_percent = 0;  // time in longer gaps
    uint32_t times = 0;              // the latter, in multiples of the threshold
  };

  // Every counter and interval set to `value`.
  static VideoJitterStatInfo filled(int64_t value) {
    const int64_t v = value;
    return {v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, {v, v}, {v, v}, {}};
  }

  int64_t frames_inserted = 0;
  int64_t frames_output = 0;
  int64_t key_frames_received = 0;
  int64_t key_frames_output = 0;
  int64_t frames_dropped = 0;    // late, or the buffer was full
  int64_t frames_discarded = 0;  // skipped or undecodable
  int64_t late_frames = 0;
  int64_t failed_reads = 0;
  int64_t buffer_full_events = 0;
  int64_t unpack_failures = 0;
  int64_t in_order_outputs = 0;
  int64_t key_frame_jumps = 0;
  int64_t same_gop_outputs = 0;
  int64_t key_frames_queued = 0;
  int64_t key_frame_requests = 0;
  int64_t bytes_received = 0;
  int64_t lowest_frame_id = 0;
  int64_t highest_frame_id = 0;
  int64_t expected_frames = 0;
  int64_t max_frame_delay_ms = 0;  // the longest wait in the buffer, over the window of `stalls`
  IntervalRange arrival_interval;
  IntervalRange output_interval;
  Stalls stalls;
};

}  // namespace plax
