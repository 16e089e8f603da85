#include "engine/probe/probe_packets.h"

#include "engine/protocol/live_packets.h"

namespace plax {
namespace {

using PLAX_UDP_LIVE::PacketType;
using PLAX_UDP_LIVE::PlaxUDPLiveHeader;

template <typename Header, typename Kind>
std::optional<NetDetectEcho> read_echo(ByteView datagram, Kind Header::*field, Kind echo_kind) {
  try {
    PPN::Unpack unpack(datagram);
    const auto header = wire::read<Header>(unpack);
    if (header.length != datagram.size() || header.*field != echo_kind) return std::nullopt;
    return wire::read<NetDetectEcho>(unpack);
  } catch (const PPN::UnpackError&) {
    return std::nullopt;
  }
}

}  // namespace

Bytes make_relay_probe(const Net::InetAddress& relay, uint64_t detect_id,
                       const NetDetectEcho& body) {
  SUPER_HEADER header;
  header.command = kProbeCommand;
  header.dst_id = relay.to_key();
  header.channel_id = detect_id;
  return wire::make_datagram(header, body);
}

Bytes make_live_probe(const NetDetectEcho& body) {
  PlaxUDPLiveHeader header;
  header.type = PacketType::kProbe;
  header.pusher_flag = true;
  return wire::make_datagram(header, body);
}

std::optional<NetDetectEcho> read_relay_echo(ByteView datagram) {
  return read_echo(datagram, &SUPER_HEADER::command, kProbeCommand);
}

std::optional<NetDetectEcho> read_live_echo(ByteView datagram) {
  return read_echo(datagram, &PlaxUDPLiveHeader::type, PacketType::kProbeEcho);
}

}  // namespace plax
