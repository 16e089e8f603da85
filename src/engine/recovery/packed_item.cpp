/*
 * Writes and reads the head shared by NACK and retransmission packets, and the stream key that
 * starts each group.
 */
#include "engine/recovery/packed_item.h"

namespace plax {

Bytes start_arq_packet(const TsnTag& tag, ArqBodyHead head) {
  Bytes packet = to_bytes(tag.bytes());
  packet.push_back(static_cast<uint8_t>(head));
  return packet;
}

std::optional<ArqPacket> open_arq_packet(ByteView packet, PacketTsnAllocator& tags) {
  const auto tag = TsnTag::parse(packet);
  if (!tag) return std::nullopt;
  // Counted before the length check, so a packet that ends right after its tag still counts.
  tags.count_received(tag->type);
  if (packet.size() < kArqHeadSize) return std::nullopt;
  return ArqPacket{*tag, ArqBodyHead{packet[TsnTag::kSize]}, packet.subspan(kArqHeadSize)};
}

void append_group_key(Bytes& out, bool by_ssrc, uint64_t key) {
  if (by_ssrc) {
    // Only the low 32 bits are written.
    append_le<uint32_t>(out, key);
  } else {
    append_le<uint64_t>(out, key);
  }
}

}  // namespace plax
