// The records that pass between a transmission and its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/media_types.h"

namespace plax {

enum class TransmissionMode : uint8_t { kMediaSession = 0, kUdpLive = 1 };

// A group of `n` packets, of which the first `k` are media and the rest repair them.
struct FecGroupSize {
  int k = 0;
  int n = 0;

  bool operator==(const FecGroupSize&) const = default;
};

// Says which stream of a transmission an outgoing packet belongs to.
struct transParam {
  MediaKind kind = MediaKind::kAudio;
  std::optional<uint64_t> sub_stream{};  // The main stream when empty.
};

// Travels unchanged from a send call to the packets it causes, except that a repair packet is
// never the last of a frame.
struct SendContext {
  uint64_t time_tag = 0;
  uint32_t ssrc = 0;
  bool last_of_frame = false;
};

// A media packet that arrived or was rebuilt. The numbers are 0 for a packet sent without FEC.
struct UnpackedPacket {
  ByteView payload;  // Valid during the callback.
  // The transport sequence numbers of the packet's group; 0 for audio outside a repaired group.
  uint32_t group_first = 0;
  uint32_t group_last = 0;
  uint32_t source_number = 0;  // Counts media packets only.
  // Video: it had been asked for again. Audio: it came through `input_marked_packet`.
  bool retransmitted = false;
  bool recovered = false;  // Rebuilt from repair packets, or a redundant copy in a later packet.
  uint32_t ssrc = 0;       // Video only.

  bool repaired() const { return retransmitted || recovered; }
};

// The body of a live packet, with the values that its header must carry.
struct LivePacket {
  ByteView body;  // Valid during the callback.
  uint16_t sequence = 0;
  bool has_fec_head = false;
  bool has_red_head = false;
};

// A received live media packet, split up.
struct LiveMediaUnit {
  uint32_t tsn = 0;
  Bytes head;              // For a redundant copy, the head of the packet that carried it.
  uint32_t timestamp = 0;  // The unit's own.
  std::map<uint32_t, Bytes> extensions;
  Bytes payload;
};

// Says whether a resend of `packet_bytes` may leave now, and takes what it costs when it may. What
// it holds back stays as if never asked for, so the next request can still have it.
using ResendGate = std::function<bool(size_t packet_bytes)>;

// The answer to a NACK.
struct RtxAnswer {
  std::vector<uint32_t> sequences;  // Those answered, in request order.
  std::vector<Bytes> packets;       // One for each, as first sent.
  // A packet was no longer held, or a video packet will never be sent again.
  bool need_key_frame = false;
  // Audio: every answered packet carries copies of up to this many packets before it.
  uint32_t redundancy_count = 5;
};

// The most packets that a resend history keeps, the live push's: a NACK that names more cannot be
// answered for more.
inline constexpr uint32_t kLargestResendHistory = 2600;

// Retransmission is timed as if no round trip were shorter.
inline constexpr uint32_t kMinArqRttMs = 50;
// A sender sends video again only while it is younger than this; beyond it a key frame must do.
inline constexpr int64_t kVideoResendAgeMs = 650;

inline constexpr uint32_t kNoSmallestK = 1000;

struct SentCounts {
  uint32_t source = 0;
  uint32_t repair = 0;
};

// The sizes of the groups of a period.
struct FecGroupSums {
  uint32_t k_sum = 0;  // Media packets.
  uint32_t n_sum = 0;  // Media and repair packets.
  uint32_t smallest_k = kNoSmallestK;
};

struct ReceivedCount {
  uint32_t count = 0;
  uint32_t last_sequence = 0;
};

// Received groups since the start, by whether `k` packets had come when another group followed.
struct FecGroupOutcomes {
  uint32_t incomplete = 0;
  uint32_t complete = 0;
};

// The receive side of a live stream over the last two seconds.
struct ReceiveSummary {
  uint32_t largest_delivery_gap = 0;
  uint32_t given_up = 0;
  uint32_t max_arq_delay_ms = 0;
};

}  // namespace plax
