// What a network detection is asked to measure, and what it finds.
#pragma once

#include <plax/plax.h>

#include <cstdint>
#include <functional>
#include <string>

namespace plax {

struct NetDetectInfo {
  uint64_t task_id = 0;
  int task_type = PLAX_DETECT_RELAY;  // As the application gave it, so not always a known one.
  std::string address{};              // "a.b.c.d:port"; ping and traceroute need no port.
  std::string proxy{};                // Where UDP probes go instead; empty for none.
  int duration_ms = 0;                // Of a UDP task; 0 for the default.
  int rate_class = 0;                 // Of a UDP task at a video's bit rate.
};

// Round-trip times are in milliseconds.
struct NetDetectResult {
  uint64_t task_id = 0;
  PLAXNetDetectCode code = PLAX_DETECT_DONE;
  int loss = 0;  // Percent.
  int rtt_max = 0;
  int rtt_min = 0;
  int rtt_avg = 0;
  int rtt_mdev = 0;
  std::string info{};
};

using NetDetectCallback = std::function<void(NetDetectResult)>;

struct NetDetectTask {
  NetDetectInfo info;
  NetDetectCallback callback;  // May be empty.
};

}  // namespace plax
