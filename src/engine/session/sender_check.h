// The one check of who may send a session what. Datagrams are not authenticated, so this goes by
// their address and by the ids in their header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "engine/protocol/session_config.h"
#include "engine/session/recv_packet.h"

namespace plax {

// A set of senders; combine with `|`.
enum class Senders : uint8_t {
  kRelay = 1,        // Any relay, proxy or re-proxy address of the start record.
  kRelayAnswer = 2,  // The same, speaking for itself: the header names our channel and us.
  kLiveServer = 4,   // The bypass-live server that the relay has granted.
  kLocal = 8,        // Whoever writes to the loopback notification socket.
  kPeer = 16,        // With punching on, any address that names our channel and a member of it.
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

  // `local`: the packet came in on the notification socket.
  bool admits(Senders allowed, const RecvPacket& packet, bool local) const;

 private:
  const SessionConfig& config_;
  const std::function<bool(uint64_t uid)> is_member_;
  std::set<Net::InetAddress> relays_;
  std::optional<Net::InetAddress> live_server_;
};

}  // namespace plax
