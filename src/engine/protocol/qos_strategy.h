#pragma once

#include <cstdint>

namespace plax {

// Switches that trade quality for processor time and battery: the session's `low_energy` record
// and the QoS layer's strategy. Everything is on by default.
struct QosStrategy {
  bool adaptive_fec = true;
  bool retransmission = true;
  bool video_model = true;         // Adapt resolution and frame rate to the bitrate.
  int32_t i_timerAdjustLevel = 1;  // 0 gives the session's timers their long periods.
  bool controller_path = true;     // Pacing, the delay-based estimator and the controller.
  bool key_frame_marks = true;     // Loss recovery tells the jitter buffer when to ask for a key.
  bool fast_key_requests = true;
  bool key_frame_for_old_peers = true;
  bool frame_jump_enable = true;  // The encoder may be asked to skip frames.
  bool detail_log = true;

  bool operator==(const QosStrategy&) const = default;
};

}  // namespace plax
