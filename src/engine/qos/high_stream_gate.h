#pragma once

#include <cstdint>

#include "engine/qos/averages.h"
#include "engine/qos/qos_state.h"

namespace plax {

// Stops the high simulcast stream when it has had too little to be worth watching for 5 s, so that
// its receivers get the low one, and resumes it after 30 s of enough.
class HighStreamGate {
 public:
  explicit HighStreamGate(QosState& state) : state_(state) {}

  void gate_high_stream(const PublishedStream& high, uint32_t low_ssrc);
  bool stopped() const { return stopped_; }

 private:
  void switch_streams(uint32_t high_ssrc, uint32_t low_ssrc);

  QosState& state_;
  bool stopped_ = false;
  HoldTimer timer_;
};

}  // namespace plax
