// Where the peer of a two-party call speaks from. Datagrams are not authenticated, so a stranger
// who has guessed the ids can send anything in the peer's name; what it cannot choose is the
// address that the peer's own echoes announce through the relay, nor the path that the peer has
// punched. What the peer announced and punched from is the peer's: it outlives our own logins, and
// goes only with the peer. Belongs to the session thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "net/inet_address.h"

namespace plax {

class PeerAddresses {
 public:
  // Of the addresses that the peer punched us from, the latest kept. Behind a NAT that maps each
  // destination apart, the peer has a port of its own towards each address of ours that it punches:
  // each of ours that it keeps (8 at most), our public one and the one that our punch came from.
  // The rest is room for a peer on several networks, or one that has moved.
  static constexpr size_t kMaxPunchedFrom = 16;

  // What the peer's latest echo announced: the addresses of its own interfaces, and its public one
  // as the relay sees it.
  void announce(std::span<const uint64_t> local_keys, const Net::InetAddress& public_addr);
  std::span<const uint64_t> local_keys() const { return local_keys_; }
  const Net::InetAddress& public_addr() const { return public_addr_; }
  bool known() const { return !local_keys_.empty() || public_addr_ != Net::InetAddress(); }

  // One of the announced addresses, or the announced public host at another port, which is where
  // the peer's punches come from behind a NAT that maps each destination apart.
  bool announced(const Net::InetAddress& from) const;

  // A punch of the peer's, request or answer, came from `from`, which it announced.
  void heard_punch(const Net::InetAddress& from);
  // The path that our media takes to the peer, if it is direct.
  void set_direct(const std::optional<Net::InetAddress>& peer) { direct_ = peer; }

  // Where the peer's media, feedback, probes and data may come from: the addresses that it punched
  // us from, for its NAT may map our addresses apart, and it sends to the one that its first punch
  // reached; its path may also stay direct while ours does not, as when its echo changes. Until our
  // media is direct, also any address that it announced, since it may be direct before we are.
  bool speaks_from(const Net::InetAddress& from) const;

  // Forgets the peer, as when another takes its place.
  void clear();

 private:
  std::vector<uint64_t> local_keys_;
  Net::InetAddress public_addr_;
  std::deque<Net::InetAddress> punched_from_;  // Oldest first.
  std::optional<Net::InetAddress> direct_;
};

}  // namespace plax
