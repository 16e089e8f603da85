// What NACK and retransmission packets have in common. After the six bytes of the packet tag comes
// a byte that says how the rest is laid out.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_io.h"
#include "engine/protocol/media_types.h"
#include "engine/protocol/packet_tag.h"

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

// A new packet, up to its body.
Bytes start_arq_packet(const TsnTag& tag, ArqBodyHead head);

struct ArqPacket {
  TsnTag tag;
  ArqBodyHead head;  // From a peer, any value.
  ByteView body;
};

// Counts the packet with `tags`. Empty when it is too short.
std::optional<ArqPacket> open_arq_packet(ByteView packet, PacketTsnAllocator& tags);

// A group starts with the uid or the ssrc of its stream.
constexpr size_t group_key_size(bool by_ssrc) {
  return by_ssrc ? sizeof(uint32_t) : sizeof(uint64_t);
}
void append_group_key(Bytes& out, bool by_ssrc, uint64_t key);

// An item, or a request, with the key that `reader` is at and nothing else.
template <typename Item>
Item read_group_key(ByteReader& reader, bool by_ssrc) {
  if (by_ssrc) return {.ssrc = reader.read<uint32_t>(), .has_stream_ssrc = true};
  return {.uid = reader.read<uint64_t>(), .has_client_id = true};
}

}  // namespace plax
