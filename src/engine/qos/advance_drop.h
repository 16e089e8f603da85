#pragma once

#include <cstdint>

#include "engine/qos/qos_state.h"
#include "engine/qos/queueing_delay.h"

namespace plax {

// Protects audio on a weak link under Gcc. When the queueing delay runs into seconds, the encoders
// skip their frames and the estimate is held at a floor; as bandwidth returns, more and more frames
// are let through.
class AdvanceDrop {
 public:
  AdvanceDrop(QosState& state, QueueingDelay& delay) : state_(state), delay_(delay) {}

  // Returns the target to use in place of the controller's.
  uint32_t update(uint32_t target_bps, int32_t rtt_ms);
  // The encoders are already skipping by a pattern.
  bool skipping() const { return skipping_; }

 private:
  uint32_t start_if_needed(uint32_t target_bps, uint32_t weak_bps);
  uint32_t keep_dropping(uint32_t target_bps, uint32_t weak_bps, int32_t rtt_ms);
  void thin_out_frames(uint32_t allocated_kbps);
  void stop();
  void skip_frames(bool enable, uint32_t interval);

  QosState& state_;
  QueueingDelay& delay_;
  bool severe_ = false;
  bool skipping_ = false;
  int64_t start_ms_ = 0;
};

}  // namespace plax
