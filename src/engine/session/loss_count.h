#pragma once

#include <algorithm>
#include <cstdint>

namespace plax {

// The packets of one kind that a member's transport sequence numbers show missing. A gap counts
// for at most kMaxGap, since a long one is more likely a restart than loss. Not thread-safe.
class LossCount {
 public:
  static constexpr uint32_t kMaxGap = 9;

  // Returns the lost count so far.
  uint32_t on_packet(uint32_t tsn) {
    if (highest_ == 0) {
      highest_ = tsn;
      lost_ = 0;
    } else if (tsn > highest_) {
      lost_ += std::min(tsn - highest_ - 1, kMaxGap);
      highest_ = tsn;
    }
    return lost_;
  }

  uint32_t lost() const { return lost_; }
  uint32_t highest() const { return highest_; }

 private:
  uint32_t highest_ = 0;
  uint32_t lost_ = 0;
};

}  // namespace plax
