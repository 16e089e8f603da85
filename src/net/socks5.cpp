#include "net/socks5.h"

#include <cstring>
#include <utility>

namespace Net {
namespace {

using BASE::NioException;
using plax::Bytes;
using plax::ByteView;

constexpr uint8_t kNoAuthentication = 0;
constexpr uint8_t kUserPassword = 2;
constexpr uint8_t kAuthVersion = 1;
constexpr uint8_t kSucceeded = 0;
constexpr uint8_t kIpv4Address = 1;
constexpr size_t kMaxCredentialBytes = 255;

constexpr size_t kShortReplyBytes = 2;
// Requests, their replies and relay heads share a layout: three bytes, the address type, the
// address and the port.
constexpr size_t kAddressedBytes = 10;
constexpr size_t kAddressTypeAt = 3;
constexpr size_t kIpAt = 4;
constexpr size_t kPortAt = 8;

Bytes addressed_message(uint8_t first, uint8_t second, const InetAddress& address,
                        ByteView payload = {}) {
  const uint32_t ip = address.network_ip();
  const uint16_t port = address.network_port();
  Bytes message(kAddressedBytes + payload.size());
  message[0] = first;
  message[1] = second;
  message[kAddressTypeAt] = kIpv4Address;
  std::memcpy(&message[kIpAt], &ip, sizeof ip);
  std::memcpy(&message[kPortAt], &port, sizeof port);
  std::copy(payload.begin(), payload.end(), message.begin() + kAddressedBytes);
  return message;
}

InetAddress address_in(ByteView message) {
  uint32_t ip = 0;
  uint16_t port = 0;
  std::memcpy(&ip, &message[kIpAt], sizeof ip);
  std::memcpy(&port, &message[kPortAt], sizeof port);
  return InetAddress::from_network_order(ip, port);
}

}  // namespace

Socks5Handshake::Socks5Handshake(ProxyInfo proxy, Socks5Command command, const InetAddress& target)
    : proxy_(std::move(proxy)),
      version_(proxy_type_from_text(proxy_.type)),
      command_(command),
      target_(target) {}

Bytes Socks5Handshake::greeting() const {
  if (proxy_.user.empty() && proxy_.password.empty()) return {version_, 1, kNoAuthentication};
  return {version_, 2, kNoAuthentication, kUserPassword};
}

size_t Socks5Handshake::bytes_wanted() const {
  if (done()) return 0;
  return (awaited_ == Reply::kRequest ? kAddressedBytes : kShortReplyBytes) - partial_reply_.size();
}

Bytes Socks5Handshake::receive(ByteView bytes) {
  if (done() || bytes.size() > bytes_wanted()) throw NioException("invalid state");
  partial_reply_.insert(partial_reply_.end(), bytes.begin(), bytes.end());
  if (bytes_wanted() > 0) return {};

  const Bytes reply = std::exchange(partial_reply_, {});
  if (awaited_ == Reply::kMethod) return handle_method_reply(reply);
  if (awaited_ == Reply::kAuth) return handle_auth_reply(reply);
  handle_request_reply(reply);
  return {};
}

Bytes Socks5Handshake::handle_method_reply(ByteView reply) {
  if (reply[0] != version_) throw NioException("negotiated error ");
  if (reply[1] == kNoAuthentication) return send_request();
  if (reply[1] == kUserPassword) return send_credentials();
  throw NioException("negotiated type error ");
}

Bytes Socks5Handshake::handle_auth_reply(ByteView reply) {
  if (reply[0] != kAuthVersion) throw NioException("auth error ");
  if (reply[1] != kSucceeded) throw NioException("auth fail");
  return send_request();
}

void Socks5Handshake::handle_request_reply(ByteView reply) {
  if (reply[0] != version_ || reply[1] != kSucceeded) throw NioException("connect error");
  if (reply[kAddressTypeAt] != kIpv4Address) throw NioException("connect bind error ");
  bound_address_ = address_in(reply);
  // Proxies that listen on every interface answer 0.0.0.0 and mean "where you reached me".
  if (bound_address_.network_ip() == 0)
    bound_address_ = InetAddress(proxy_.address.get_ip(), bound_address_.port());
  awaited_ = Reply::kNone;
}

Bytes Socks5Handshake::send_credentials() {
  Bytes message{kAuthVersion};
  for (const std::string* text : {&proxy_.user, &proxy_.password}) {
    if (text->size() > kMaxCredentialBytes) throw NioException("send auth error ");
    message.push_back(static_cast<uint8_t>(text->size()));
    message.insert(message.end(), text->begin(), text->end());
  }
  awaited_ = Reply::kAuth;
  return message;
}

Bytes Socks5Handshake::send_request() {
  awaited_ = Reply::kRequest;
  return addressed_message(version_, static_cast<uint8_t>(command_), target_);
}

Bytes wrap_for_relay(const RelayedDatagram& datagram) {
  return addressed_message(0, 0, datagram.peer, datagram.payload);
}

std::optional<RelayedDatagram> unwrap_from_relay(ByteView bytes) {
  if (bytes.size() <= kAddressedBytes) return std::nullopt;
  return RelayedDatagram{address_in(bytes), bytes.subspan(kAddressedBytes)};
}

}  // namespace Net
