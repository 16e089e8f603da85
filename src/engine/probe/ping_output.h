// Reads what iputils ping prints in the C locale:
//
//   PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.
//   From 10.0.0.1 icmp_seq=1 Time to live exceeded
//   64 bytes from 10.0.0.9: icmp_seq=2 ttl=55 time=23.4 ms
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/probe/net_detect_task.h"

namespace plax {

inline constexpr int kPingCount = 10;

// Who sent the reply or the error on this line; nothing for any other line.
std::optional<std::string_view> ping_responder(std::string_view line);

// The figures of a run of kPingCount pings.
NetDetectResult parse_ping_result(std::string_view output);

// The outcome of one ping with a limited time to live.
struct HopAnswer {
  std::string ip;         // Who answered; the target when nobody did.
  bool answered = false;  // By the target, or by the router at which the time to live ran out.
  int reply_ms = 0;       // Ping times only the target's reply.
};

HopAnswer parse_hop_answer(std::string_view output);

}  // namespace plax
