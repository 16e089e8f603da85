#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

#include "base/bytes.h"
#include "engine/protocol/media_types.h"
#include "net/inet_address.h"

namespace plax {

// A finished datagram on its way through the pacer.
struct PacedPacket {
  Bytes bytes;
  Net::InetAddress destination;
  MediaType media_type = MediaType::kAudio;
  // The transport sequence number. The pacer of a call reads it from the datagram itself.
  uint32_t sequence = 0;
  // These three are for audio and video only.
  uint64_t capture_timestamp = 0;
  uint32_t ssrc = 0;
  bool last_of_frame = false;

  int64_t enqueue_time_ms = 0;  // set by the pacer

  bool is_video() const {
    return media_type == MediaType::kVideo || media_type == MediaType::kKeyVideo;
  }
};

// One of the pacer's queues, guarded by its lock.
class PacketQueue {
 public:
  void push(PacedPacket packet) {
    byte_count_ += packet.bytes.size();
    packets_.push_back(std::move(packet));
  }

  // The queue must not be empty.
  PacedPacket pop() {
    PacedPacket packet = std::move(packets_.front());
    packets_.pop_front();
    byte_count_ -= packet.bytes.size();
    return packet;
  }

  std::deque<PacedPacket> take_all() {
    byte_count_ = 0;
    return std::exchange(packets_, {});
  }

  // Takes out, in order, the packets among the first `end` that `pick` chooses.
  template <typename Pick>
  std::deque<PacedPacket> take_if(size_t end, Pick pick) {
    std::deque<PacedPacket> taken;
    std::deque<PacedPacket> kept;
    for (size_t i = 0; i < packets_.size(); ++i) {
      PacedPacket& packet = packets_[i];
      if (i < end && pick(packet)) {
        byte_count_ -= packet.bytes.size();
        taken.push_back(std::move(packet));
      } else {
        kept.push_back(std::move(packet));
      }
    }
    packets_ = std::move(kept);
    return taken;
  }

  const std::deque<PacedPacket>& packets() const { return packets_; }
  bool empty() const { return packets_.empty(); }
  uint64_t byte_count() const { return byte_count_; }
  // How long the oldest packet has waited: at least 1, and 0 only for an empty queue.
  int64_t queue_time_ms(int64_t now_ms) const {
    return empty() ? 0 : std::max<int64_t>(now_ms - packets_.front().enqueue_time_ms, 1);
  }

 private:
  std::deque<PacedPacket> packets_;
  uint64_t byte_count_ = 0;
};

}  // namespace plax
