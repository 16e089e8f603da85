// How far the arrival of a member's video frames drifts from their capture: the running sum of
// each frame's receive-time spacing minus its time-stamp spacing, over the frames of one stream,
// and the extremes of that sum. A sum that climbs is a queue building up on the way to us; its
// range is the delay variation that a buffer must cover.
//
// `track` belongs to the check-packet worker; the extremes and the frame count may be read from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace plax {

class FrameDelayTracker {
 public:
  // A time stamp beyond this is no capture time, and is ignored.
  static constexpr uint64_t kLargestTimestampMs = 90'000'000'000;

  // For each frame as its first fragment arrives. The first frame after a change of `stream`
  // only marks the change, and the next one is the baseline that later frames are measured from.
  // Regular frames, not key frames, are counted.
  void track(uint64_t stream, uint64_t timestamp_ms, int64_t received_ms, bool regular);

  int64_t max_ms() const { return max_ms_; }
  int64_t min_ms() const { return min_ms_; }
  // Regular frames tracked since the first one, which only begins the count.
  int32_t frames() const { return frames_; }

 private:
  void add_sample(int64_t receive_spacing_ms, int64_t timestamp_spacing_ms);

  uint64_t stream_ = 0;
  bool started_ = false;
  int64_t last_received_ms_ = 0;
  uint64_t last_timestamp_ms_ = 0;
  int64_t receive_spacing_ms_ = 0;
  int64_t timestamp_spacing_ms_ = 0;
  int64_t sum_ms_ = 0;
  std::atomic<int64_t> max_ms_ = 0;
  std::atomic<int64_t> min_ms_ = 0;
  std::atomic<int32_t> frames_ = -1;
};

}  // namespace plax
