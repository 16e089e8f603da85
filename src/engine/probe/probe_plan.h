#pragma once

#include <string>

#include "engine/probe/net_detect_task.h"

namespace plax {

// What a UDP task sends, and when.
struct ProbePlan {
  bool live = false;        // To a live server, not a relay.
  bool quick = false;       // Ends at the third echo, and reports no loss.
  int detect_rate = 0;      // The rate class's figure.
  int duration_ms = 6'000;  // As asked for; the schedule below may be shorter.

  std::string payload;
  int interval_ms = 20;
  int probes_per_tick = 1;
  int tick_count = 0;
  int tail_ms = 500;  // The wait for late echoes.
};

bool is_udp_task(int task_type);

ProbePlan calc_udp_detect_parm(const NetDetectInfo& info);

}  // namespace plax
