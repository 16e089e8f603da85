// The packets that wait for decoding, ordered by timestamp, at most one per timestamp.
#pragma once

#include <deque>
#include <optional>

#include "engine/audio/neteq/packet.h"

namespace plax::neteq {

class PLAX_PacketBuffer {
 public:
  enum class Result { kOk, kFlushed, kInvalidPacket, kDuplicate };

  explicit PLAX_PacketBuffer(size_t capacity) : capacity_(capacity) {}

  // A full buffer is flushed first, and so is one that holds another payload type.
  Result InsertPacket(PLAX_Packet packet);
  void Flush();

  // Null when empty; valid until the buffer changes.
  const PacketHeader* NextRtpHeader() const;
  std::optional<PLAX_Packet> GetNextPacket();
  // Drops what is older than `limit` and returns the count. `caller` is for the log.
  int DiscardOldPackets(uint32_t limit, const char* caller);
  // One output block has passed.
  void IncrementWaitingTimes();

  size_t NumPacketsInBuffer() const { return packets_.size(); }
  size_t capacity() const { return capacity_; }
  // A packet of unknown duration counts as its predecessor, or else as `frame_samples`.
  int NumSamplesInBuffer(int frame_samples) const;

 private:
  // False when the timestamp is remembered already.
  bool remember(uint32_t timestamp);
  void place(PLAX_Packet packet);

  struct DeliveryCounts {
    long long normal = 0;
    long long redundant = 0;
    long long retransmitted = 0;
  };

  size_t capacity_;
  std::deque<PLAX_Packet> packets_;
  std::deque<uint32_t> recent_timestamps_;
  std::optional<uint8_t> payload_type_;
  DeliveryCounts delivered_;
};

}  // namespace plax::neteq
