#include "net/socket_address.h"

#include <cstring>

namespace Net {
namespace {

constexpr uint32_t kNat64Prefix = 0x0064ff9b;

}  // namespace

SocketAddress::SocketAddress(const InetAddress& address, AddressFamily family) {
  const auto store = [this](const auto& system_address) {
    size_ = sizeof system_address;
    std::memcpy(&storage_, &system_address, size_);
  };
  if (family == AddressFamily::kIpv6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = address.network_port();
    v6.sin6_addr.s6_addr32[0] = htonl(kNat64Prefix);
    v6.sin6_addr.s6_addr32[3] = address.network_ip();
    store(v6);
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = address.network_port();
    v4.sin_addr.s_addr = address.network_ip();
    store(v4);
  }
}

InetAddress SocketAddress::to_inet() const {
  if (storage_.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &storage_, sizeof v6);
    return InetAddress::from_network_order(v6.sin6_addr.s6_addr32[3], v6.sin6_port);
  }
  sockaddr_in v4;
  std::memcpy(&v4, &storage_, sizeof v4);
  return InetAddress::from_network_order(v4.sin_addr.s_addr, v4.sin_port);
}

}  // namespace Net
