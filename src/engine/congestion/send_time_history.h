#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/congestion/delay_feedback.h"
#include "engine/congestion/network_types.h"

namespace plax {

// Of the sequence numbers on which feedback has given a verdict, how many were lost.
struct LossCounts {
  uint32_t lost = 0;
  uint32_t reported = 0;

  std::optional<float> percent() const {
    if (reported == 0) return std::nullopt;
    return static_cast<float>(100.0 * lost / reported);
  }
};

// The packets recently sent on one run of 16-bit sequence numbers, and what became of them.
// Guarded by its owner's lock.
class SendTimeHistory {
 public:
  static constexpr int64_t kShortAgeLimitMs = 1'000;
  static constexpr int64_t kLongAgeLimitMs = 20'000;

  struct ByteCounts {
    int64_t received = 0;
    int64_t lost = 0;
    int64_t pending = 0;

    int64_t total() const { return received + lost + pending; }
  };

  void set_packet_age_limit(int64_t limit_ms) { age_limit_ms_ = limit_ms; }

  // Long sequence numbers and send times must rise from call to call.
  void AddAndRemoveOld(uint16_t sequence, const PacketFeedback& packet);
  // Reports may begin this many sequence numbers before the oldest packet held, as one that was
  // late in coming may; far more than a receiver reaches back, far fewer than a report can claim.
  static constexpr size_t kMaxStatusesBeforeHeld = 1'024;

  // How many statuses of a report from `base_sequence` on may name a packet held: up to the
  // newest one, from no further back than `kMaxStatusesBeforeHeld` before the oldest.
  size_t reach(uint16_t base_sequence) const;
  // Enters a report, whose base time is `base_time_us`, and returns the packets that it
  // acknowledges. A packet reported missing is lost once one at least 5 later has arrived; until
  // then it may only have been overtaken. Statuses past `reach` are left aside, and the missing
  // list is swept once, so that a report costs what it says of the packets held.
  std::vector<PacketFeedback> GetPacketFeedbackVector(const PLAX_delayFeedback& report,
                                                      int64_t base_time_us);
  // Adds the packets with long sequence numbers in (after, last] to `counts`.
  void CountBytes(int64_t after, int64_t last, ByteCounts& counts) const;

  LossCounts loss_counts() const { return loss_counts_; }
  void reset_loss_counts() { loss_counts_ = {}; }

 private:
  enum class Fate : uint8_t { kUnreported, kMissing, kLost, kReceived };

  struct Entry {
    PacketFeedback packet;
    uint16_t sequence = 0;
    Fate fate = Fate::kUnreported;
  };

  Entry* find(uint16_t sequence);
  void declare_losses_before(uint16_t received_sequence);

  int64_t age_limit_ms_ = kShortAgeLimitMs;
  std::deque<Entry> entries_;  // in send order
  std::unordered_map<uint16_t, Entry*> by_sequence_;
  std::vector<uint16_t> missing_;  // awaiting a verdict
  LossCounts loss_counts_;
};

}  // namespace plax
