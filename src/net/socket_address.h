#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/inet_address.h"

namespace Net {

// The service speaks IPv4 only. An IPv6 socket reaches it through NAT64 and the well-known prefix
// 64:ff9b::/96. The values are the ones that applications pass.
enum class AddressFamily { kIpv4 = 2, kIpv6 = 23 };

// An address in the form that the socket calls take and fill.
class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(const InetAddress& address, AddressFamily family);

  // Of an IPv6 address, the IPv4 address in its last four bytes.
  InetAddress to_inet() const;

  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage_); }
  socklen_t& size() { return size_; }

 private:
  sockaddr_storage storage_{};
  socklen_t size_ = sizeof storage_;
};

}  // namespace Net
