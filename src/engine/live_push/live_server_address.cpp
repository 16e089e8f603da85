/*
 * Keeps the server's text and its type behind one mutex, and resolves the default host to such a
 * text. Readers get copies, so a replacement takes effect at their next read and leaves what they
 * hold untouched. `usable` is the test for making a pusher; `destination` is asked when a packet
 * is to go.
 */
#include "engine/live_push/live_server_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace plax {

std::string resolve_default_server(const std::string& host, const std::string& port_text) {
  if (host.empty() || host.ends_with(".invalid")) return port_text;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return port_text;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  // The last address of the answer, as the service has always been reached.
  const addrinfo* last = found;
  while (last->ai_next) last = last->ai_next;
  char text[INET_ADDRSTRLEN] = {};
  // The hints asked for AF_INET alone, so the cast to sockaddr_in holds.
  const auto* address = reinterpret_cast<const sockaddr_in*>(last->ai_addr);
  if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return port_text;
  return text + port_text;
}

void LiveServerAddress::set(std::string text, int address_type) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  address_type_ = address_type;
}

// Keeps the text: a restart changes how it is read, not what it says.
void LiveServerAddress::set_address_type(int address_type) {
  std::lock_guard lock(mutex_);
  address_type_ = address_type;
}

std::string LiveServerAddress::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

int LiveServerAddress::address_type() const {
  std::lock_guard lock(mutex_);
  return address_type_;
}

std::optional<Net::InetAddress> LiveServerAddress::destination() const {
  std::lock_guard lock(mutex_);
  // Text and type are judged under one lock, so a change cannot slip between them.
  if (text_.empty()) return std::nullopt;
  if (address_type_ == static_cast<int>(LiveAddressType::kIpPort) && !is_ip_port_text(text_)) {
    return std::nullopt;
  }
  return Net::InetAddress(text_);
}

bool LiveServerAddress::usable() const {
  std::lock_guard lock(mutex_);
  if (text_.empty()) return false;
  if (address_type_ == static_cast<int>(LiveAddressType::kAnyText)) return true;
  return address_type_ == static_cast<int>(LiveAddressType::kIpPort) && is_ip_port_text(text_);
}

}  // namespace plax
