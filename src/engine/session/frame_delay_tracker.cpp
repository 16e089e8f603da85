/*
 * Turns a frame's two times into spacings from the frame before, and feeds their difference to a
 * running sum whose extremes are kept.
 */
#include "engine/session/frame_delay_tracker.h"

namespace plax {

void FrameDelayTracker::track(uint64_t stream, uint64_t timestamp_ms, int64_t received_ms,
                              bool regular) {
  if (timestamp_ms > kLargestTimestampMs) return;
  if (stream != stream_) {
    // The sum and its extremes go on: only the spacing starts again.
    stream_ = stream;
    started_ = false;
    last_received_ms_ = 0;
    last_timestamp_ms_ = 0;
    receive_spacing_ms_ = timestamp_spacing_ms_ = 0;
    return;
  }
  if (!started_) {
    started_ = true;
  } else {
    receive_spacing_ms_ = received_ms - last_received_ms_;
    // A frame stamped earlier than the one before gives a negative spacing: 100 after 140 wraps
    // unsigned, and the cast makes it -40.
    timestamp_spacing_ms_ = static_cast<int64_t>(timestamp_ms - last_timestamp_ms_);
  }
  last_received_ms_ = received_ms;
  last_timestamp_ms_ = timestamp_ms;
  add_sample(receive_spacing_ms_, timestamp_spacing_ms_);
  if (regular) ++frames_;
}

void FrameDelayTracker::add_sample(int64_t receive_spacing_ms, int64_t timestamp_spacing_ms) {
  // Frames that arrive 50 ms apart but are stamped 33 ms apart add 17.
  sum_ms_ += receive_spacing_ms - timestamp_spacing_ms;
  if (sum_ms_ > max_ms_) max_ms_ = sum_ms_;
  if (sum_ms_ < min_ms_) min_ms_ = sum_ms_;
}

}  // namespace plax
