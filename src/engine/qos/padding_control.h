#pragma once

#include <cstdint>

#include "engine/qos/averages.h"
#include "engine/qos/qos_state.h"
#include "engine/qos/queueing_delay.h"

namespace plax {

// Under Gcc, stops padding once the path has carried all we could want for 20 s, and starts it
// again at the first sign of a queue.
class PaddingControl {
 public:
  PaddingControl(QosState& state, QueueingDelay& delay) : state_(state), delay_(delay) {}

  // Returns the target to use.
  uint32_t update(uint32_t target_bps);

 private:
  struct SentKbps {
    uint32_t video = 0;
    uint32_t audio = 0;
    uint32_t padding = 0;
  };

  uint32_t max_rate_kbps() const;
  void measure_sent_rates(int64_t now_ms);
  void log_rate_info(uint32_t target_bps) const;

  QosState& state_;
  QueueingDelay& delay_;
  HoldTimer at_max_rate_;
  SentKbps sent_;
  TrafficCounters measured_traffic_;
  int64_t measured_ms_ = 0;
};

}  // namespace plax
