#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace plax {

// One report of a receiver: which packets of a run of sequence numbers arrived, and when. Unlike
// the message that carries it, it is big-endian:
//
//   u16 base sequence, u16 status count, u16 status chunks..., one delta per received packet
//
// Chunks and deltas are those of draft-holmer-rmcat-transport-wide-cc-extensions-01, 3.1. The base
// time, from which the first delta counts, travels in the carrying message.
class PLAX_delayFeedback {
 public:
  static constexpr int64_t kTickUs = 250;
  static constexpr int64_t kBaseTimeUnitUs = 64'000;
  static constexpr int kBaseTimeBits = 24;

  // One sequence number: the ticks since the previous received packet, or nothing when missing.
  using Status = std::optional<int16_t>;

  static constexpr size_t kMaxStatusCount = 0xFFFF;

  // Nothing when the bytes end early or hold an unknown symbol. Statuses past the first
  // `max_statuses` are left out, and so are their deltas: a few bytes of run-length chunks may
  // claim 65,535 statuses, and the sender holds far fewer packets than that.
  static std::optional<PLAX_delayFeedback> Parse(ByteView payload,
                                                 size_t max_statuses = kMaxStatusCount);
  // The base sequence of a report's bytes, before they are parsed.
  static std::optional<uint16_t> BaseSequenceOf(ByteView payload);
  static uint32_t ToBaseTime(int64_t time_us);

  void SetBase(uint16_t sequence, int64_t time_us);
  // False, and nothing is added, when the packet is not newer than the last one, when the report
  // is full, or when the packet arrived more than 8 s away from the last one.
  bool AddReceivedPacket(uint16_t sequence, int64_t time_us);
  Bytes Build() const;
  // Keeps the base.
  void Clear() { statuses_.clear(); }

  uint16_t base_sequence() const { return base_sequence_; }
  const std::vector<Status>& statuses() const { return statuses_; }

 private:
  uint16_t base_sequence_ = 0;
  int64_t last_time_us_ = 0;
  std::vector<Status> statuses_;
};

}  // namespace plax
