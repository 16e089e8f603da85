#pragma once

#include <cstdint>

#include "engine/qos/qos_state.h"
#include "engine/qos/send_target.h"

namespace plax {

// The step of once a second. It settles which round trip and which loss are believed, falling back
// on the session's own reports when delay feedback is missing, and moves the slow averages.
class PeriodicCheck {
 public:
  PeriodicCheck(QosState& state, SendTarget& target) : state_(state), target_(target) {}

  void check_qos(int32_t signalling_rtt_ms);
  void set_reported_loss(uint32_t percent) { reported_loss_percent_ = percent; }
  void on_rate_step(int64_t now_ms) { last_rate_step_ms_ = now_ms; }

 private:
  void take_measured_loss();

  QosState& state_;
  SendTarget& target_;
  uint32_t reported_loss_percent_ = 0;
  int64_t last_rate_step_ms_ = 0;
};

}  // namespace plax
