#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/sequence_unwrapper.h"
#include "engine/qos/qos_reports.h"

namespace plax {

// Follows the sequence numbers of what we receive, to count the packets that come late.
class ReceivedSequences {
 public:
  void on_media_sequence(uint32_t sequence) {
    if (sequence < newest_media_) {
      count_late(newest_media_ - sequence);
    } else {
      newest_media_ = sequence;
    }
  }

  void on_transport_sequence(uint16_t sequence) {
    const auto behind = static_cast<int16_t>(newest_transport_.value_or(sequence) - sequence);
    if (behind > 0) {
      count_late(static_cast<uint32_t>(behind));
    } else {
      newest_transport_ = sequence;
    }
  }

  // The 32-bit number nearest to the previous one. When the first number heard came just after a
  // wrap, a straggler sent before it would fall below zero; it comes out as 0, not at the top of
  // the range, where it would close every window of these numbers for the rest of the call.
  uint32_t unwrap_seq(uint16_t sequence) {
    return static_cast<uint32_t>(std::max<int64_t>(unwrapper_.unwrap(sequence), 0));
  }

  LateArrivals late_arrivals() const { return late_; }

 private:
  void count_late(uint32_t distance) {
    late_.distance += distance;
    ++late_.count;
  }

  uint32_t newest_media_ = 0;
  std::optional<uint16_t> newest_transport_;
  SequenceUnwrapper unwrapper_;
  LateArrivals late_;
};

}  // namespace plax
