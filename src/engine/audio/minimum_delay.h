// The least delay that a call asks of its jitter buffer: the largest of three wishes.
//
//  - The hold. A switch to 20 ms frames wipes what the buffer knew about the network, so its former
//    target is kept as a floor and let down in steps.
//  - The time until redundancy can repair a loss.
//  - The time until a retransmission can.
#pragma once

#include <cstdint>
#include <optional>

namespace plax {

class MinimumDelay {
 public:
  void set_extra_delay(uint64_t delay_ms) { requested_extra_ms_ = delay_ms; }
  void set_buffer_target(int target_ms) { buffer_target_ms_ = target_ms; }
  void start_hold(int64_t now_ms);

  // Once per packet. The new minimum in ms, when one of the wishes has changed.
  std::optional<int> update(int frame_ms, int frame_delay_hint, int64_t now_ms);

 private:
  // Whether the hold's delay was set anew.
  bool update_hold(bool may_lower, int64_t now_ms);

  uint64_t requested_extra_ms_ = 0;
  int buffer_target_ms_ = 0;
  std::optional<int64_t> hold_started_ms_;
  std::optional<int64_t> updated_ms_;
  int hold_ms_ = 0;
  int hint_ms_ = 0;
  int extra_ms_ = 0;
};

}  // namespace plax
