// Measures the longest stretch for which a member's speech had to be concealed, from one report to
// the next. It is fed the jitter buffer's running count of concealed frames.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/audio/audio_types.h"

namespace plax {

class StuckMeter {
 public:
  StuckMeter(uint64_t uid, StuckThresholds thresholds) : uid_(uid), thresholds_(thresholds) {}

  void on_packet(int level, int frame_ms, uint32_t expand_frames, int64_t now_ms);
  // In ms, at most 2000. Starts the next measurement.
  int take_report(uint32_t expand_frames, int64_t now_ms);

 private:
  int64_t concealed_since_sample_ms(uint32_t expand_frames) const;
  void extend_run(int64_t concealed_ms);

  uint64_t uid_;
  StuckThresholds thresholds_;
  int frame_ms_ = 0;
  std::optional<int64_t> first_packet_ms_;
  int64_t sampled_ms_ = 0;
  uint32_t sampled_expand_frames_ = 0;
  bool audible_ = false;  // since the last sample
  int64_t run_ms_ = 0;
  int64_t longest_run_ms_ = 0;
};

}  // namespace plax
