/*
 * Converts IPv4 addresses with ports between text, network-order numbers and a 64-bit key. The
 * text constructor takes what it can get, while `is_ip_port_text` checks strictly, eating the text
 * from the front.
 */
#include "net/inet_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace Net {
namespace {

// Takes the next non-empty piece between colons off the text.
std::string pop_piece(std::string_view& text) {
  // Text that is empty or all colons gives npos, which `min` turns into the full length, so the
  // piece comes out empty.
  text.remove_prefix(std::min(text.find_first_not_of(':'), text.size()));
  std::string piece(text.substr(0, text.find(':')));
  text.remove_prefix(piece.size());
  return piece;
}

}  // namespace

InetAddress::InetAddress(std::string_view text) {
  network_ip_ = inet_addr(pop_piece(text).c_str());
  // The first call has already taken the address off `text`, so this one gets the port. A missing
  // port is an empty piece, which strtol reads as 0.
  network_port_ = htons(static_cast<uint16_t>(std::strtol(pop_piece(text).c_str(), nullptr, 10)));
}

InetAddress::InetAddress(std::string_view ip, uint16_t port)
    : network_ip_(inet_addr(std::string(ip).c_str())), network_port_(htons(port)) {}

InetAddress InetAddress::from_network_order(uint32_t ip, uint16_t port) {
  InetAddress address;
  address.network_ip_ = ip;
  address.network_port_ = port;
  return address;
}

InetAddress InetAddress::from_key(uint64_t key) {
  return from_network_order(static_cast<uint32_t>(key >> 32), static_cast<uint16_t>(key));
}

uint16_t InetAddress::port() const {
  return ntohs(network_port_);
}

std::string InetAddress::get_ip() const {
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &network_ip_, text, sizeof text);
}

std::string InetAddress::to_string() const {
  return get_ip() + ':' + std::to_string(port());
}

}  // namespace Net

namespace plax {
namespace {

bool pop_number(std::string_view& text, unsigned limit) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const size_t digits = end - text.data();
  // For an unsigned value from_chars takes no sign or space and reports overflow as an error. "0"
  // passes, but "07" has two digits and a leading zero and fails.
  if (error != std::errc() || value > limit || (digits > 1 && text[0] == '0')) return false;
  text.remove_prefix(digits);
  return true;
}

bool pop_octet(std::string_view& text, unsigned limit, char separator) {
  if (!pop_number(text, limit) || !text.starts_with(separator)) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

bool is_ip_port_text(std::string_view text) {
  return pop_octet(text, 254, '.') && pop_octet(text, 255, '.') && pop_octet(text, 255, '.') &&
         pop_octet(text, 255, ':') && pop_number(text, 65535) && text.empty();
}

}  // namespace plax
