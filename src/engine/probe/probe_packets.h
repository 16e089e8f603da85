// The datagrams of the UDP probes: one body, under the header of a call or of a live push.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "engine/protocol/super_header.h"
#include "engine/protocol/wire.h"
#include "net/inet_address.h"

namespace plax {

// Of a probe to a relay, and of its echo.
inline constexpr Command kProbeCommand{50};

// The body of a probe, which the server sends back unchanged.
struct NetDetectEcho : wire::Message<NetDetectEcho> {
  uint32_t seq = 0;
  uint64_t timestamp = 0;  // Of sending, in milliseconds.
  std::string payload;
  PPN::PROPERTIES props;

  static void layout(auto& m, auto& io) { io(m.seq, m.timestamp, m.payload, m.props); }
};

// `relay` tells a proxy where the probe is to go.
Bytes make_relay_probe(const Net::InetAddress& relay, uint64_t detect_id,
                       const NetDetectEcho& body);
Bytes make_live_probe(const NetDetectEcho& body);

// Nothing for a datagram that is not a whole echo.
std::optional<NetDetectEcho> read_relay_echo(ByteView datagram);
std::optional<NetDetectEcho> read_live_echo(ByteView datagram);

}  // namespace plax
