// The one check of who may send a session what. Datagrams are not authenticated, so this goes by
// their address and by the ids in their header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "base/log_throttle.h"
#include "engine/protocol/session_config.h"
#include "engine/session/peer_addresses.h"
#include "engine/session/recv_packet.h"

namespace plax {

// A set of senders; combine with `|`. The peer's kinds need punching on, and a header that names
// our channel and a member of the call.
enum class Senders : uint8_t {
  kRelay = 1,        // Any relay, proxy or re-proxy address of the start record.
  kRelayAnswer = 2,  // The same, speaking for itself: the header names our channel and us.
  kLiveServer = 4,   // The bypass-live server that the relay has granted.
  kLocal = 8,        // Whoever writes to the loopback notification socket.
  kPeer = 16,        // The peer, from where it speaks (PeerAddresses::speaks_from).
  kPeerPunch = 32,   // The peer punching, from an address that it announced.
  kAnyKnown = kRelay | kLiveServer | kLocal | kPeer,
};

constexpr Senders operator|(Senders a, Senders b) {
  return static_cast<Senders>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// Belongs to the session thread.
class SenderCheck {
 public:
  SenderCheck(const SessionConfig& config, std::function<bool(uint64_t uid)> is_member);

  void set_live_server(const Net::InetAddress& address) { live_server_ = address; }
  // Kept up to date by the punch, which learns them.
  PeerAddresses& peer() { return peer_; }
  // Sees each datagram in the peer's name from off the relay but a punch, and whether it is taken.
  using PeerDatagramObserver = std::function<void(const Net::InetAddress& from, bool taken)>;
  void set_peer_datagram_observer(PeerDatagramObserver observer) {
    peer_observer_ = std::move(observer);
  }
  // Sees each media datagram of a member of the call that a relay brings: the relay's word on where
  // the member's media travels, which nobody off its path can give.
  void set_relay_media_observer(std::function<void()> observer) {
    relay_media_observer_ = std::move(observer);
  }

  // `local`: the packet came in on the notification socket.
  bool admits(Senders allowed, const RecvPacket& packet, bool local) const;

 private:
  // What a stranger sends in the peer's name is dropped with a line now and then, which counts
  // them. Kept apart for punches, which alone would have us answer.
  struct Refusals {
    LogThrottle lines;
    uint64_t count = 0;
  };

  bool admits_peer(Senders allowed, const RecvPacket& packet) const;
  void refuse(Refusals& refusals, const RecvPacket& packet, const char* what) const;

  const SessionConfig& config_;
  const std::function<bool(uint64_t uid)> is_member_;
  std::set<Net::InetAddress> relays_;
  std::optional<Net::InetAddress> live_server_;
  PeerAddresses peer_;
  PeerDatagramObserver peer_observer_;
  std::function<void()> relay_media_observer_;
  // Counted from the check, which the command table holds read-only.
  mutable Refusals punch_refusals_;
  mutable Refusals peer_refusals_;
};

}  // namespace plax
