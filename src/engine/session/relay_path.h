#pragma once

#include "engine/session/recv_packet.h"
#include "net/inet_address.h"

namespace plax {

// One way to a relay. Datagrams go to `proxy_addr` and name `turn_addr` in their header; the two
// are equal when no proxy stands in between.
struct RelayPath {
  // The way that a packet has come.
  static RelayPath of(const RecvPacket& packet) {
    return {Net::InetAddress::from_key(packet.header.dst_id), packet.from};
  }

  bool has_proxy() const { return proxy_addr != turn_addr; }
  // Whether the packet comes from this relay, directly or through this proxy.
  bool brought(const RecvPacket& packet) const {
    return packet.from == turn_addr || of(packet) == *this;
  }

  bool operator==(const RelayPath&) const = default;

  Net::InetAddress turn_addr;
  Net::InetAddress proxy_addr;
};

}  // namespace plax
