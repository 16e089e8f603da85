#pragma once

#include <algorithm>
#include <cstdint>

#include "base/clock.h"

namespace plax {

inline constexpr int kMaxRoundTripMs = 65535;

// The time since a send time that has come back to us. It came from outside, hence the bounds.
inline int round_trip_ms(uint64_t send_time_ms) {
  const auto elapsed = static_cast<int32_t>(static_cast<uint64_t>(now_ms()) - send_time_ms);
  return std::clamp(elapsed, 0, kMaxRoundTripMs);
}

}  // namespace plax
