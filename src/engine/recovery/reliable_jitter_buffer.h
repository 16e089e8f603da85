// Puts received live units back in order. Retransmission fills the gaps, so it waits for them far
// longer than a call would. It has no timer: a gap is given up when a later unit arrives.
//
// `push` and `pop` belong to one thread at a time; the two figures may be read from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>

#include "engine/recovery/transmission_types.h"

namespace plax {

class ReliableJitterBuffer {
 public:
  // A gap is also given up when more than `max_held` units wait behind it.
  ReliableJitterBuffer(MediaKind kind, size_t max_held) : kind_(kind), max_held_(max_held) {}

  // `repairs_after` numbers behind the unit's belong to repair packets, and are not waited for.
  // Repeats and units that come too late are dropped.
  void push(LiveMediaUnit unit, uint32_t repairs_after, int64_t now_ms);
  // The next unit that is due.
  std::optional<LiveMediaUnit> pop(int64_t now_ms);

  bool empty() const { return held_count_ == 0; }
  // The largest step between two delivered numbers in the current two seconds; 0 without a gap.
  uint32_t largest_delivery_gap() const { return largest_gap_; }

 private:
  struct Packet {
    LiveMediaUnit unit;
    uint32_t repairs_after = 0;
    int64_t arrival_ms = 0;
  };

  bool is_new(const LiveMediaUnit& unit) const;
  int type() const { return static_cast<int>(kind_); }

  const MediaKind kind_;
  const size_t max_held_;
  std::map<uint32_t, Packet> held_;
  std::optional<uint32_t> newest_valid_pkt_id_;  // Everything up to here is done with.
  int64_t period_start_ms_ = 0;
  std::atomic<size_t> held_count_{0};
  std::atomic<uint32_t> largest_gap_{0};
};

}  // namespace plax
