/*
 * Keeps waiting packets sorted by timestamp, so decoding takes from the front and late arrivals
 * are slotted in from the back. An insertion first settles whether to flush, then refuses
 * timestamps seen recently, and only then places the packet. The memory of timestamps is separate
 * from the queue and outlives a packet's removal from it, until a flush clears both.
 */
#include "engine/audio/neteq/packet_buffer.h"

#include <algorithm>

#include "engine/audio/neteq/jitter_log.h"

namespace plax::neteq {
namespace {

constexpr size_t kRememberedTimestamps = 40;

// Of two packets with one timestamp: whether `candidate` is the one to keep.
bool supersedes(const PLAX_Packet& candidate, const PLAX_Packet& held) {
  // The lower sequence number wins, also across the wrap: 65535 replaces a held 0. With equal
  // numbers, a real packet replaces a placeholder and a primary encoding replaces a redundant one.
  const uint16_t held_number = held.header.sequence_number();
  const uint16_t candidate_number = candidate.header.sequence_number();
  if (held_number != candidate_number) return is_newer(held_number, candidate_number);
  return held.sync_packet ||
         (!candidate.sync_packet && !candidate.header.redundant && held.header.redundant);
}

}  // namespace

PLAX_PacketBuffer::Result PLAX_PacketBuffer::InsertPacket(PLAX_Packet packet) {
  if (packet.payload.empty()) {
    JITTER_LOG(kError, "[Neteq]return kInvalidPacket");
    return Result::kInvalidPacket;
  }
  const bool full = packets_.size() >= capacity_;
  if (full) JITTER_LOG(kError, "[Neteq]Buffer is full. Flush it.");
  const bool flush = full || (payload_type_ && *payload_type_ != packet.header.payload_type);
  // Flushing has to precede the two steps below, because it clears the payload type and the
  // remembered timestamps. The packet that caused the flush is therefore stored, never refused as
  // a duplicate.
  if (flush) Flush();
  payload_type_ = packet.header.payload_type;

  if (!remember(packet.header.timestamp)) return Result::kDuplicate;
  place(std::move(packet));
  return flush ? Result::kFlushed : Result::kOk;
}

bool PLAX_PacketBuffer::remember(uint32_t timestamp) {
  // Timestamps of packets already handed out count too, so a second copy is refused while its
  // timestamp is among the last 40 accepted.
  if (std::ranges::find(recent_timestamps_, timestamp) != recent_timestamps_.end()) return false;
  recent_timestamps_.push_back(timestamp);
  if (recent_timestamps_.size() > kRememberedTimestamps) recent_timestamps_.pop_front();
  return true;
}

void PLAX_PacketBuffer::place(PLAX_Packet packet) {
  const uint32_t timestamp = packet.header.timestamp;
  // Searching from the back is short for packets that arrive in order. With 160, 320 and 640 held,
  // 480 stops at 320 and goes in before 640; if nothing older is found, base() is the front.
  const auto before = std::find_if(packets_.rbegin(), packets_.rend(), [&](const auto& held) {
    return !is_newer(held.header.timestamp, timestamp);
  });
  if (before == packets_.rend() || before->header.timestamp != timestamp) {
    packets_.insert(before.base(), std::move(packet));
  } else if (supersedes(packet, *before)) {
    *before = std::move(packet);
  }
}

void PLAX_PacketBuffer::Flush() {
  packets_.clear();
  recent_timestamps_.clear();
  payload_type_.reset();
  JITTER_LOG(kInfo, "[myneteq]norNum=%lld,redNum=%lld,rtxNum=%lld", delivered_.normal,
             delivered_.redundant, delivered_.retransmitted);
  delivered_ = {};
}

const PacketHeader* PLAX_PacketBuffer::NextRtpHeader() const {
  return packets_.empty() ? nullptr : &packets_.front().header;
}

std::optional<PLAX_Packet> PLAX_PacketBuffer::GetNextPacket() {
  if (packets_.empty()) return std::nullopt;
  PLAX_Packet packet = std::move(packets_.front());
  packets_.pop_front();
  // A packet that is both retransmitted and redundant counts as retransmitted only.
  if (packet.header.retransmitted) {
    ++delivered_.retransmitted;
  } else {
    ++(packet.header.redundant ? delivered_.redundant : delivered_.normal);
  }
  return packet;
}

int PLAX_PacketBuffer::DiscardOldPackets(uint32_t limit, const char* caller) {
  int count = 0;
  // A packet exactly at the limit stays. Since the queue is sorted, the first one that is not
  // older ends the search.
  for (; !packets_.empty() && is_newer(limit, packets_.front().header.timestamp); ++count) {
    const PacketHeader& header = packets_.front().header;
    JITTER_LOG(kDebug,
               "[myneteq]this=%p，Discard packet %s, seq=%u,bRtx=%d,bRed=%d,stamp=%u,"
               "timestamp_limit=%u,late=%d",
               static_cast<void*>(this), caller, header.sequence_number(), header.retransmitted,
               header.redundant, header.timestamp, limit, limit - header.timestamp);
    packets_.pop_front();
  }
  return count;
}

void PLAX_PacketBuffer::IncrementWaitingTimes() {
  for (auto& packet : packets_) ++packet.waiting_blocks;
}

int PLAX_PacketBuffer::NumSamplesInBuffer(int frame_samples) const {
  int total = 0;
  for (const auto& packet : packets_) {
    // The parameter doubles as the last known duration: with 480 passed in, durations of 0, 960
    // and 0 add up to 480 + 960 + 960 = 2400.
    if (packet.duration_samples > 0) frame_samples = packet.duration_samples;
    total += frame_samples;
  }
  return total;
}

}  // namespace plax::neteq
