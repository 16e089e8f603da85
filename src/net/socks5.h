// The client side of SOCKS5 (RFC 1928, with the passwords of RFC 1929) for IPv4, without any I/O.
#pragma once

#include <optional>
#include <stdexcept>

#include "base/bytes.h"
#include "net/proxy_info.h"

namespace BASE {

struct NioException : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace BASE

namespace Net {

enum class Socks5Command : uint8_t { kConnect = 1, kUdpAssociate = 3 };

// The negotiation on a fresh connection to the proxy.
class Socks5Handshake {
 public:
  Socks5Handshake(ProxyInfo proxy, Socks5Command command, const InetAddress& target);

  plax::Bytes greeting() const;

  // How much of the awaited reply is missing. Reading more would eat into the proxied stream.
  size_t bytes_wanted() const;
  // Takes up to `bytes_wanted` bytes and returns what to send, if anything. Throws
  // BASE::NioException when the proxy refuses or is not understood.
  plax::Bytes receive(plax::ByteView bytes);

  bool done() const { return awaited_ == Reply::kNone; }
  // Once done: the proxy's end of the connection, or its UDP relay.
  const InetAddress& bound_address() const { return bound_address_; }

 private:
  enum class Reply { kMethod, kAuth, kRequest, kNone };

  plax::Bytes handle_method_reply(plax::ByteView reply);
  plax::Bytes handle_auth_reply(plax::ByteView reply);
  void handle_request_reply(plax::ByteView reply);
  plax::Bytes send_credentials();
  plax::Bytes send_request();

  ProxyInfo proxy_;
  uint8_t version_;
  Socks5Command command_;
  InetAddress target_;
  Reply awaited_ = Reply::kMethod;
  plax::Bytes partial_reply_;
  InetAddress bound_address_;
};

// A datagram on its way through the UDP relay.
struct RelayedDatagram {
  InetAddress peer;
  plax::ByteView payload;
};

plax::Bytes wrap_for_relay(const RelayedDatagram& datagram);
// Nothing when there is no payload behind the head.
std::optional<RelayedDatagram> unwrap_from_relay(plax::ByteView bytes);

}  // namespace Net
