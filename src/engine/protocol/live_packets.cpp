#include "engine/protocol/live_packets.h"

namespace PLAX_UDP_LIVE {
namespace {

void flags_and_seq_layout(auto& m, auto& long_timestamp, auto& io) {
  using wire::bits;
  io(wire::word<uint8_t>(bits<4>(m.payload_kind), bits<2>(m.fragment_position),
                         bits<1>(m.has_extension), bits<1>(long_timestamp)),
     m.media_seq);
}

}  // namespace

void UdpLiveMediaPacketHeader::marshal(PPN::Pack& pack) const {
  const bool is_long = long_timestamp || timestamp > 0xFFFFFF;
  wire::Writer writer(pack);
  flags_and_seq_layout(*this, is_long, writer);
  if (is_long) {
    pack.push_uint32(timestamp);
  } else {
    pack.push_uint8(static_cast<uint8_t>(timestamp >> 16));
    pack.push_uint16(static_cast<uint16_t>(timestamp));
  }
}

void UdpLiveMediaPacketHeader::unmarshal(PPN::Unpack& unpack) {
  wire::Reader reader(unpack);
  flags_and_seq_layout(*this, long_timestamp, reader);
  if (long_timestamp) {
    timestamp = unpack.pop_uint32();
  } else {
    const uint32_t high = unpack.pop_uint8();
    timestamp = high << 16 | unpack.pop_uint16();
  }
}

}  // namespace PLAX_UDP_LIVE
