#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace Net {

// An IPv4 address with a port; 0.0.0.0:0 by default.
class InetAddress {
 public:
  InetAddress() = default;
  // From "10.0.0.1:8000". Lenient: a bad address reads as 255.255.255.255, a bad or missing port
  // as 0. Check with `is_ip_port_text` where that matters.
  explicit InetAddress(std::string_view text);
  InetAddress(std::string_view ip, uint16_t port);

  static InetAddress from_network_order(uint32_t ip, uint16_t port);
  static InetAddress from_key(uint64_t key);

  // How the session protocol names an address: both numbers as they lie in network order, the
  // address in the high 32 bits and the port in the low 16.
  uint64_t to_key() const { return uint64_t{network_ip_} << 32 | network_port_; }

  uint32_t network_ip() const { return network_ip_; }
  uint16_t network_port() const { return network_port_; }
  uint16_t port() const;
  std::string get_ip() const;
  std::string to_string() const;

  auto operator<=>(const InetAddress&) const = default;

 private:
  uint32_t network_ip_ = 0;
  uint16_t network_port_ = 0;
};

}  // namespace Net

namespace plax {

// True for exactly "a.b.c.d:port" in decimal without leading zeros, where `a` is at most 254.
bool is_ip_port_text(std::string_view text);

}  // namespace plax
