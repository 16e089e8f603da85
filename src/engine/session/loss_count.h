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
// seen to the highest, how many came, and what a loss computation last took of them. Not
// thread-safe.
struct SequenceWindow {
  uint32_t first = 0;
  uint32_t end = 0;  // The highest seen, plus one.
  uint32_t received = 0;
  uint32_t expected_at_last = 0;
  uint32_t received_at_last = 0;
  bool seen = false;  // Once anything came; a reset keeps it.

  void add(uint32_t sequence) {
    if (received == 0) first = sequence;
    if (sequence >= end) end = sequence + 1;
    ++received;
    seen = true;
  }
  uint32_t expected() const { return end - first; }

  // What was expected since the last call; what did not come of it is added to `lost`. More
  // packets than expected, as duplicates give, lose nothing.
  uint32_t take_difference(uint32_t& lost) {
    const uint32_t delta_expected = expected() - expected_at_last;
    const uint32_t delta_received = received - received_at_last;
    expected_at_last = expected();
    received_at_last = received;
    if (delta_received < delta_expected) lost += delta_expected - delta_received;
    return delta_expected;
  }

  // Starts the numbering afresh, as for a member that joins again.
  void reset_counts() { *this = {.seen = seen}; }
};

}  // namespace plax
