#pragma once

#include <cstdint>
#include <optional>

#include "engine/video/jitter_estimator.h"
#include "engine/video/video_frame.h"

namespace PLAX {

// Works out the playout delay that a stream's jitter would call for. The figure is for the log, to
// compare with what the buffer does; pacing does not follow it. Not thread-safe.
class VCMTiming {
 public:
  // For each frame that is output.
  void update_frame_timing(const plax::UnpackedVideoFrame& frame, int64_t now_us);
  void set_rtt(int64_t rtt_ms) { estimator_.set_rtt(rtt_ms); }

  int target_delay_ms() const;

 private:
  struct Arrival {
    uint64_t timestamp_ms;
    int64_t recv_ms;
  };

  std::optional<int64_t> inter_frame_delay_ms(const plax::UnpackedVideoFrame& frame);

  VCMJitterEstimator estimator_;
  std::optional<Arrival> previous_;
  int jitter_ms_ = 0;
};

}  // namespace PLAX
