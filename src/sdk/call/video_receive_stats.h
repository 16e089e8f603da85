// The counters of one member's received video, and the period statistics made of them: frames in,
// pictures decoded, the size shown, and how long the picture froze. It does no I/O: the caller
// brings the jitter buffer's figures and the time.
//
// Not thread-safe: the member's video receiver guards it with a lock of its own.
#pragma once

#include <cstdint>

#include "engine/video/video_jitter_stats.h"
#include "sdk/call/call_counters.h"
#include "sdk/cloud/call_statistics.h"

namespace plax {

class VideoReceiveStats {
 public:
  explicit VideoReceiveStats(uint64_t uid) : uid_(uid) {}

  void CountReceived() { ++received_; }
  // A picture was decoded, to be shown at this size. True when the size is not the last one.
  bool CountDecoded(int shown_width, int shown_height);
  // A picture was handed on. A gap since the last one above `freeze_threshold_ms` counts as a
  // freeze; a threshold of 0 counts none.
  void CountDelivery(int64_t now_ms, int freeze_threshold_ms);

  // The member leaves: adds the counters to the call's totals, logs them and starts them over.
  void TakeTotals(const VideoJitterStatInfo& jitter, VideoReceiveTotals& totals);
  // Fills the period's figures. `sample.network_kbps` comes in as the member's received byte
  // total. False when the period has nothing to report.
  bool TakeSample(const VideoJitterStatInfo& jitter, int64_t period_ms, int64_t now_ms,
                  int freeze_threshold_ms, VideoRecvSample& sample);

  int shown_width() const { return shown_width_; }
  int shown_height() const { return shown_height_; }

 private:
  const uint64_t uid_;
  int64_t received_ = 0;
  int64_t decoded_ = 0;
  int decoded_in_period_ = 0;
  int empty_periods_ = 0;  // In a row, as far as they are logged.
  int shown_width_ = 0;
  int shown_height_ = 0;
  int64_t last_delivery_ms_ = 0;
  int64_t freeze_ms_ = 0;
  uint32_t last_caller_bytes_ = 0;
  uint32_t last_jitter_bytes_ = 0;
};

}  // namespace plax
