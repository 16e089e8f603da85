/*
 * Smooths the change in transit time from packet to packet and hands out the mean of the smoothed
 * values since the last request.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>

#include "engine/congestion/network_types.h"
#include "engine/congestion/saturate.h"

namespace plax {

// Inter-arrival jitter of acknowledged packets in the manner of RFC 3550, in whole milliseconds.
class ArrivalJitter {
 public:
  void update(std::span<const PacketFeedback> packets) {
    for (const PacketFeedback& packet : packets) {
      // Includes the offset between the two clocks, which cancels when two transits are
      // subtracted.
      const int64_t transit_ms = packet.arrival_time_ms - packet.send_time_ms;
      if (last_transit_ms_) {
        jitter_ms_ = (15 * jitter_ms_ + std::abs(transit_ms - *last_transit_ms_)) / 16;
        sum_ms_ += jitter_ms_;
        ++samples_;
      }
      last_transit_ms_ = transit_ms;
    }
  }

  uint32_t pop_average_ms() {
    if (samples_ == 0) return 0;
    // Only the sum and the count start over; the smoothed jitter and last transit carry on into
    // the next period.
    return saturate<uint32_t>(std::exchange(sum_ms_, 0) / std::exchange(samples_, 0));
  }

 private:
  std::optional<int64_t> last_transit_ms_;
  int64_t jitter_ms_ = 0;
  int64_t sum_ms_ = 0;
  int64_t samples_ = 0;
};

}  // namespace plax
