#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/session/relay_path.h"
#include "engine/session/session_context.h"
#include "net/udp_test_sock.h"

namespace plax {

// Where a session's datagrams go, and with which header. Thread-safe. Sending never fails: without
// a socket or an address, as before the login, the datagram is dropped.
class Route {
 public:
  Route(const SessionContext& context, UdpTestSock& socket);

  // The relay in use.
  RelayPath relay() const;
  void set_relay(const RelayPath& path);
  // The peer's own address, while media takes the direct path.
  void set_direct_peer(std::optional<Net::InetAddress> peer);
  // Where media, feedback and the peer's round-trip probes go: directly, or else to the relay.
  Net::InetAddress media_destination() const;
  SessionIpInfo ip_info() const;

  // A header from us that names the relay in use.
  SUPER_HEADER header(Command command) const;

  void send_to_relay(Command command, const PPN::Marshallable& body);
  void send_to_relay(Command command, ByteView body);
  // To a relay that need not be the one in use.
  void send_to_relay(const RelayPath& path, Command command, const PPN::Marshallable& body);
  // To `media_destination`.
  void send_to_peer(Command command, const PPN::Marshallable& body);
  // Back the way that `request` came.
  void answer(const RecvPacket& request, Command command, const PPN::Marshallable& body);
  void send_packet(const Net::InetAddress& to, const SUPER_HEADER& header,
                   const PPN::Marshallable& body);
  void send_datagram(const Net::InetAddress& to, ByteView datagram);

  // `loss_q8`: the share of its media that this client misses, in 1/256.
  void send_downstream_loss_rate(uint16_t loss_q8, uint16_t rtt_ms);

  // The bytes of delay feedback sent since the last call.
  uint32_t take_feedback_bytes() { return feedback_bytes_.exchange(0); }
  UdpTestSock& socket() const { return socket_; }

 private:
  SUPER_HEADER header(Command command, const RelayPath& path) const;

  const SessionConfig& config_;
  UdpTestSock& socket_;
  std::atomic<uint32_t> feedback_bytes_ = 0;

  mutable std::mutex mutex_;
  RelayPath relay_;
  std::optional<Net::InetAddress> direct_peer_;
};

}  // namespace plax
