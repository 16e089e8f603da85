// Counts what a stream receives, for the session's reports. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/recovery/fec_head.h"

namespace plax {

class FecReceiveStats {
 public:
  // A retransmission is late by design: it counts as received, but not as disorder or as a group.
  void count_packet(uint32_t tsn, bool retransmitted);
  void count_in_group(const FecHead& head, bool retransmitted);

  ReceivedCount take_received_count();
  FecGroupSums take_groups();
  uint32_t take_largest_shortfall();
  FecGroupOutcomes outcomes() const;
  std::array<uint32_t, 3> disorder_counts() const;

 private:
  struct Group {
    uint32_t first = 0;
    FecGroupSize code;
    int received = 0;
  };

  void close_group(const Group& group, bool add_to_sums);

  mutable std::mutex mutex_;
  ReceivedCount received_;
  std::array<uint32_t, 3> disorder_{};
  std::optional<Group> group_;
  FecGroupSums sums_;
  FecGroupOutcomes outcomes_;
  uint32_t largest_shortfall_ = 0;
};

}  // namespace plax
