#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/protocol/peer_messages.h"
#include "engine/session/media_plane.h"
#include "net/timers.h"

namespace plax {

enum class PunchState {
  kRelay = 0,  // Not tried, being tried, or failed.
  kDirect = 1,
  kPunchAgain = 2,  // The peer's addresses have changed.
  kGivenUp = 3,     // The direct path works, but is slower than the relay.
};

// Opens a direct path between the two sides of a call. Both send to every address that they know of
// the other; the path counts once our request is answered from where the peer's own came, which
// proves it both ways. Belongs to the session thread.
class HolePunch {
 public:
  // Of a peer's own addresses, those that we keep and punch. A machine has one address for each
  // network that it is on, which is a handful even with a few virtual bridges; each firing of the
  // punch timer sends a datagram to every address kept, so the peer's echo must not choose how
  // many.
  static constexpr size_t kMaxPeerAddresses = 8;
  // A round of punching that a changed list starts is followed by at least this many rounds'
  // time (12 s at a round of 20 firings of 200 ms) before a changed list starts another. A peer
  // moves to another network seldom, and its move is punched at once; a second move so soon
  // waits out the rest of the period on the relay. A stream of echoes that change the list gets
  // no more than a round's first firing once a period, as each later echo ends that round.
  static constexpr int64_t kRoundsBetweenPunchAgain = 3;

  HolePunch(const SessionServices& services, std::function<void()> on_direct);

  PunchState state() const { return state_; }
  LinkType link_type() const { return link_type_; }

  // Takes the peer's addresses from its echo. If they have changed, the direct path is void.
  void learn_addresses(const SuperCallEcho& echo, bool net_type_changed);
  // The peer has just become known.
  void start();
  void restart_if_void();
  void give_up() { set_state(PunchState::kGivenUp); }
  void reset();

 private:
  bool addresses_changed(const SuperCallEcho& echo, bool net_type_changed) const;
  // How long a changed list waits before it may start a round: 0 once no punching runs and the
  // last round that a changed list started is a period old.
  int64_t wait_for_round_ms() const;
  void start_p2p_punch_timer();
  void send_p2p_punch_req();
  void handle_p2p_punch_req(const RecvPacket& packet);
  void handle_p2p_punch_res(const RecvPacket& packet);
  void turn_now();
  void set_state(PunchState state);

  const SessionContext& context_;
  Route& route_;
  const std::function<void()> on_direct_;
  PunchState state_ = PunchState::kRelay;
  LinkType link_type_ = LinkType::kRelay;
  std::vector<uint64_t> peer_in_addr_keys_;         // Of its own interfaces.
  Net::InetAddress peer_out_addr_;                  // As the relay sees it.
  std::optional<Net::InetAddress> peer_send_addr_;  // Where its first request came from.
  std::optional<int64_t> again_start_ms_;  // Of the latest round that a changed list started.
  Net::FixedTimer timer_;
  Net::OnceTimer again_timer_;  // Starts the round that a changed list waits for.
};

}  // namespace plax
