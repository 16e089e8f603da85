#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/inet_address.h"

namespace Net {

// The version byte of a proxy's messages: "socks10" is SOCKS5 with 10 in its place.
inline uint8_t proxy_type_from_text(std::string_view type) {
  return type == "socks10" ? 10 : 5;
}

// A SOCKS5 proxy; by default, none.
struct ProxyInfo {
  ProxyInfo() = default;
  ProxyInfo(std::string proxy_type, std::string_view ip_and_port, std::string user_name,
            std::string user_password)
      : type(std::move(proxy_type)),
        address(ip_and_port.empty() ? InetAddress() : InetAddress(ip_and_port)),
        user(std::move(user_name)),
        password(std::move(user_password)) {}

  bool is_enabled() const {
    return type == "socks5" || type == "socks10" || address != InetAddress();
  }

  std::string type;
  InetAddress address;
  std::string user;
  std::string password;
};

}  // namespace Net
