// Holds a source to the sender's frame rate: each picture takes the next slot of a grid one frame
// interval apart, and a picture with no free slot is passed over. Not thread-safe.
#pragma once

#include <cstdint>

namespace plax {

class CapturePacing {
 public:
  struct Admission {
    bool admitted = false;
    bool reset = false;         // The grid was laid anew at this picture.
    int64_t since_slot_ms = 0;  // from the last slot taken to this picture, before any reset
  };

  Admission admit(int64_t capture_ms, int64_t interval_ms) {
    Admission admission;
    const int64_t early_ms = interval_ms / kEarlyShare;
    // The last slot taken lies at most `early_ms` after its picture: one before that is a clock
    // that went back.
    const int64_t since_slot_ms = capture_ms - slot_ms_;
    admission.since_slot_ms = since_slot_ms;
    if (since_slot_ms < -early_ms || since_slot_ms > kMaxJumpMs) {
      slot_ms_ = capture_ms - interval_ms;
      admission.reset = true;
    }
    // Capture times are whole milliseconds and a source at the very frame rate still wanders a
    // little: a picture a bit early for its slot takes it, or a source that keeps the rate exactly
    // loses the first picture that comes earlier than the one the grid was laid at. The slots
    // still advance one interval each, so the rate holds on average.
    if (capture_ms - slot_ms_ < interval_ms - early_ms) return admission;
    slot_ms_ += interval_ms;
    admission.admitted = true;
    return admission;
  }

 private:
  static constexpr int64_t kMaxJumpMs = 1000;
  static constexpr int64_t kEarlyShare = 4;  // of an interval that a picture may come early

  int64_t slot_ms_ = 0;
};

}  // namespace plax
