// What NACK and retransmission packets have in common. After the six bytes of the packet tag comes
// a byte that says how the rest is laid out.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "engine/protocol/media_types.h"

namespace plax {

// A packet to send, or one taken out of a retransmission packet.
struct PackedItem {
  uint64_t uid = 0;
  uint32_t ssrc = 0;
  MediaKind media_type = MediaKind::kAudio;  // From a peer, any value.
  bool has_client_id = false;
  bool has_stream_ssrc = false;
  Bytes bytes{};
};

// The packing version times four, plus the packet kind.
enum class ArqBodyHead : uint8_t {
  kSingle = 0x04,  // Version 1: one retransmitted packet and nothing else.
  kByUid = 0x06,   // Version 1: groups that start with a u64 uid.
  kBySsrc = 0x09,  // Version 2: groups that start with a u32 ssrc.
};

inline constexpr size_t kArqHeadSize = 7;
// In the first byte of a group's item, above the media type.
inline constexpr uint8_t kLastItemOfGroup = 0x80;

}  // namespace plax
