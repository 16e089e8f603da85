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

// The sequence numbers seen of one numbering, compared without wrap handling: from the first
// seen to the highest, and how many came. Not thread-safe.
struct SequenceWindow {
  uint32_t first = 0;
  uint32_t end = 0;  // The highest seen, plus one.
  uint32_t received = 0;

  void add(uint32_t sequence) {
    if (received == 0) first = sequence;
    if (sequence >= end) end = sequence + 1;
    ++received;
  }
  uint32_t expected() const { return end - first; }
};

}  // namespace plax
