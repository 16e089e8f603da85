// Answers the live server's NACKs from the send histories of the two transmissions, and frames
// NACK, retransmission and padding packets as type-42 datagrams. Belongs to the loop thread,
// apart from `padding_datagram`, which the pacer's thread calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/log_throttle.h"
#include "engine/protocol/packet_tag.h"
#include "engine/recovery/nack_packer.h"
#include "engine/recovery/rtx_packer.h"
#include "engine/recovery/transmission.h"

namespace plax {

// A type-42 datagram around one carried packet: header with flags 0x8A, the carried packet's
// bytes 1 and 2 as transport_seq, and the packet as a u16-counted text.
Bytes type42_datagram(uint64_t cid, ByteView carried);
inline constexpr size_t kType42FramingBytes = 16;
// The datagram of the longest resend.
inline constexpr size_t kLargestType42Bytes = kType42FramingBytes + RtxPacker::kMaxPacketBytes;
uint16_t type42_sequence(ByteView carried);

class LiveRtxResponder {
 public:
  // Video that was asked for and can no longer be had costs a key frame, at most this often.
  static constexpr int64_t kKeyFrameRequestIntervalMs = 650;
  static constexpr int64_t kNackFlushIntervalMs = 20;

  struct Outcome {
    std::vector<Bytes> carried;  // Packets to frame and pace, in order.
    bool need_key_frame = false;
  };

  LiveRtxResponder();

  // The carried packet of a type-42 datagram from the server. Transmissions may be null. Each
  // resend is offered to `may_leave`, when given, with the size of its datagram; what it holds
  // back is not answered, and the server can still have it when it asks again.
  Outcome on_carried_packet(ByteView carried, AudioTransmission* audio, VideoTransmission* video,
                            int64_t now_ms, const ResendGate& may_leave = {});
  // A padding datagram of `filler_bytes` zeros, and its transport_seq.
  Bytes padding_datagram(uint64_t cid, size_t filler_bytes, uint16_t& sequence);

 private:
  void respond(const std::vector<NackRequest>& requests, bool any_age, AudioTransmission* audio,
               VideoTransmission* video, int64_t now_ms, const ResendGate& may_leave,
               Outcome& outcome);
  void flush_nacks(int64_t now_ms, Outcome& outcome);

  const std::shared_ptr<PacketTsnAllocator> tags_ = std::make_shared<PacketTsnAllocator>();
  NackPacker nack_packer_{2, tags_};
  RtxPacker rtx_packer_{2, tags_};
  RtxPacker any_age_packer_{2, tags_};
  int64_t last_key_frame_request_ms_ = 0;
  int64_t last_nack_flush_ms_ = 0;
  // A server can provoke a warning with every datagram it sends. Each kind has its own count, so
  // that a flood of one holds back no line of the other.
  LogThrottle unknown_kind_lines_;
  LogThrottle unknown_request_lines_;
};

}  // namespace plax
