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
  // How far an address is the peer's own. Its public host at another port is where the peer's
  // punches come from behind a NAT that maps each destination apart; but anyone behind that NAT,
  // or on the peer's host, sends from there too, so an announced address outranks it.
  enum class Rank {
    kNone,
    kPublicHost,  // The announced public host at a port that was not announced.
    kAnnounced,   // One of the addresses that the peer's latest echo announced.
  };

  // Of the announced addresses that the peer punched us from, the latest kept. The peer has a few
  // addresses of its own, one for each network that it is on (8 at most are kept); the rest is
  // room for a peer that has moved.
  static constexpr size_t kMaxPunchedFrom = 16;

  // What the peer's latest echo announced: the addresses of its own interfaces, and its public one
  // as the relay sees it.
  void announce(std::span<const uint64_t> local_keys, const Net::InetAddress& public_addr);
  std::span<const uint64_t> local_keys() const { return local_keys_; }
  const Net::InetAddress& public_addr() const { return public_addr_; }
  bool known() const { return !local_keys_.empty() || public_addr_ != Net::InetAddress(); }

  Rank rank(const Net::InetAddress& from) const;
  // One of the announced addresses, or the announced public host at another port.
  bool announced(const Net::InetAddress& from) const { return rank(from) != Rank::kNone; }

  // Whether a punch, request or answer, is taken from `from`: from an announced address always;
  // from the public host at another port while the punch lets those ports in, or when it is our
  // direct path, unless the round has given that port up.
  bool takes_punch(const Net::InetAddress& from) const;
  // The announced addresses have had their turn in a round: unless one of them has punched us, the
  // public host's other ports are taken, until the round ends.
  void open_public_host_ports() { public_host_ports_open_ = !announced_punched_; }
  void close_public_host_ports() { public_host_ports_open_ = false; }
  // An announced address has punched us since the path was last void.
  bool announced_punched() const { return announced_punched_; }
  // The path is void, as when either side's addresses change: that an announced address punched
  // us towards it keeps the public host's other ports out of no later round, and the ports given up
  // are let in again.
  void on_path_void();
  // A port of the public host that the peer's media through the relay has shown not to be the
  // peer's: it speaks for the peer no more, nor is its punch taken, until the path is void. Kept
  // for the last few such ports.
  void give_up_port(const Net::InetAddress& port);
  bool given_up(const Net::InetAddress& port) const;
  static constexpr size_t kMaxGivenUp = 16;
  // A punch of the peer's, request or answer, came from `from`, which `takes_punch`. Only an
  // announced address is kept: whoever is at the peer's host can punch from its other ports, and
  // answer ours there.
  void heard_punch(const Net::InetAddress& from);
  // The path that our media takes to the peer, if it is direct.
  void set_direct(const std::optional<Net::InetAddress>& peer) { direct_ = peer; }
  // Where the running round punches the peer beside what it announced, and our media goes once
  // direct: the address that its punch came from, which may be its public host at another port
  // behind a NAT that maps each destination apart.
  void set_destination(const std::optional<Net::InetAddress>& peer) { destination_ = peer; }

  // Where the peer's media, feedback, probes and data may come from: the announced addresses that
  // it punched us from, for it sends to the address of ours that its first punch reached, and its
  // path may stay direct while ours does not, as when its echo changes; and our direct path, which
  // may be its public host at another port behind a NAT that maps each destination apart, for as
  // long as it is our path. Until our media is direct, also any address that it announced, and the
  // round's destination, since the peer may be direct before we are; but not the public host's
  // other ports beside it, which speak for whoever is at the peer's host or behind its NAT, nor a
  // port given up.
  bool speaks_from(const Net::InetAddress& from) const;

  // Forgets the peer, as when another takes its place.
  void clear();

 private:
  std::vector<uint64_t> local_keys_;
  Net::InetAddress public_addr_;
  std::deque<Net::InetAddress> punched_from_;  // Oldest first.
  bool public_host_ports_open_ = false;
  bool announced_punched_ = false;
  std::optional<Net::InetAddress> direct_;
  std::optional<Net::InetAddress> destination_;
  std::deque<Net::InetAddress> given_up_;  // Oldest first.
};

}  // namespace plax
