#pragma once

#include <cstdint>

#include "engine/qos/qos_state.h"

namespace plax {

// The log lines of a rate step under BbrSender. They come ten times a second, so a calm link
// writes none below the trace level.
class BbrRateLog {
 public:
  struct Step {
    NetworkControlUpdate update;
    PacerBacklog backlog;
    uint32_t target_bps = 0;
    uint32_t best_bandwidth_bps = 0;
    int32_t average_queue_ms = 0;
  };

  void write(const QosState& state, const Step& step);

 private:
  void write_rates(const QosState& state, const Step& step, int64_t elapsed_ms) const;

  TrafficCounters last_traffic_;
  int64_t last_step_ms_ = 0;
};

}  // namespace plax
