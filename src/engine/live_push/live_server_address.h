// The address of the live server, which the live session may change while the push runs.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "net/inet_address.h"

namespace plax {

// How the server text is read: as an IPv4 "a.b.c.d:port", or taken as it stands.
enum class LiveAddressType : int { kIpPort = 1, kAnyText = 2 };

// The text of the default host's address followed by `port_text`, or just `port_text` when the
// host has no IPv4 address. Hosts in the ".invalid" domain are never looked up.
std::string resolve_default_server(const std::string& host, const std::string& port_text);

// Thread-safe: the loop, the worker and the pacer read it for each packet while the live session
// may replace it.
class LiveServerAddress {
 public:
  void set(std::string text, int address_type);
  void set_address_type(int address_type);

  std::string text() const;
  int address_type() const;
  // Where to send: empty when the text is empty, or not an ip:port under kIpPort. A text of any
  // other form under kAnyText is parsed leniently, as the packets must go somewhere.
  std::optional<Net::InetAddress> destination() const;
  // Whether a pusher can be made for it.
  bool usable() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int address_type_ = static_cast<int>(LiveAddressType::kIpPort);
};

}  // namespace plax
