#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/protocol/peer_messages.h"
#include "engine/session/media_plane.h"
#include "engine/session/peer_addresses.h"
#include "net/timers.h"

namespace plax {

enum class PunchState {
  kRelay = 0,  // Not tried, being tried, or failed.
  kDirect = 1,
  kPunchAgain = 2,  // The peer's addresses have changed.
  kGivenUp = 3,     // The direct path works, but is slower than the relay.
};

// Opens a direct path between the two sides of a call. Both send to every address that the other
// announced through the relay; the path counts once our request is answered from where the peer's
// own came, which proves it both ways. Punches are taken only from what the peer announced, so that
// a stranger can neither take the path nor have us send to it. Belongs to the session thread.
//
// The peer's announced public host at another port speaks for it only where nothing better does:
// behind a NAT that maps each destination apart, it is where the peer's punches come from, but
// whoever is behind that NAT or on the peer's host can send from there too. Its punches are taken
// only once a round has given the announced addresses their turn, and none of them punched; a
// punch or answer from an announced address takes its place at once, also while direct; and it
// speaks for the peer only while it is our path. An answer to our punch proves only that someone
// got it, and a datagram from there that anyone there could send: our media goes to such a port
// only once the peer's own datagrams come from it and the relay no longer brings the peer's media,
// which it does once the peer's media goes direct. Whenever the relay brings the peer's media while
// we send there, or a while after the port has answered us, the port is not the peer's: it is given
// up for the round and our media goes back through the relay. While direct, nothing from the
// host's other ports is asked or taken. Where the peer has moved is told by its echoes through the
// relay alone.
class HolePunch {
 public:
  // Of a peer's own addresses, those that we keep and punch. A machine has one address for each
  // network that it is on, which is a handful even with a few virtual bridges; each firing of the
  // punch timer sends a datagram to every address kept, so the peer's echo must not choose how
  // many.
  static constexpr size_t kMaxPeerAddresses = 8;
  // A changed list of the peer's addresses starts a round of its own at once, so that it runs
  // beside the round that the peer starts as it comes back at its new address: each side goes
  // direct only on an answer from where the other's request came. Moves are seldom: this many
  // such rounds may start back to back, and one more each round's time (4 s at 20 firings of
  // 200 ms), so that two or three moves in a row are punched as they come. Whatever the echoes
  // say, a firing follows the one before by a punch interval at least, so they make us send no
  // more than one running round sends.
  static constexpr int64_t kRoundCredit = 3;
  // The firings of a round after which the public host's other ports are taken, if no announced
  // address has punched us by then. The two sides' rounds start within an echo interval of each
  // other, and each answers the other's first request that reaches it, so a peer that can be
  // reached at an address that it announced is heard from there within a punch interval or two
  // (400 ms at 200 ms); a stranger at its host may have been punching from the first.
  static constexpr int kFiringsBeforePublicHostPorts = 3;
  // How long after the public host's other port has answered us the peer's media may still come
  // through the relay. The peer goes direct once its own request is answered, a punch interval or
  // so after it answered ours, and what it sent through the relay before is still on its way then.
  static constexpr int64_t kRelayMediaAfterAnswerMs = 1000;

  // `peer`: where the peer speaks from, which this learns and keeps up to date. `on_quiet`: the
  // direct path has brought nothing of the peer since the time given, which is what a NAT of ours
  // that has moved looks like from inside: the peer still sends to where we were. Called once for
  // each such quiet, and once a refresh period at most while the path stays the same.
  HolePunch(const SessionServices& services, PeerAddresses& peer, std::function<void()> on_direct,
            std::function<void(int64_t)> on_quiet);

  PunchState state() const { return state_; }
  // What our echoes and keep-alives report: the path that our media takes.
  LinkType link_type() const {
    return state_ == PunchState::kDirect ? LinkType::kDirect : LinkType::kRelay;
  }

  // Takes the peer's addresses from its echo. If they have changed, the direct path is void.
  void learn_addresses(const SuperCallEcho& echo, bool net_type_changed);
  // The peer has just become known, or has been met again after our relogin.
  void start();
  // Once the peer's addresses have changed: starts the round that punches them, or has it start
  // as soon as the credit of rounds and the punch interval let it.
  void restart_if_void();
  // The call has given the direct path up for the relay: the public host's other port that was
  // our path speaks for the peer no more.
  void give_up();
  // Another member, or another session under the peer's id, has become the peer: what the one
  // before announced and punched from speaks for it no more, nor does the path to it. The new one's
  // addresses, once learnt, are punched as a changed list.
  void forget_peer();
  // Our login starts over. The peer is not new when it is met again: what it announced and where it
  // punched from stay, and so does the path, unless the login gives us other addresses of our own.
  void on_relogin();
  // The addresses that our echoes announce, at each login. Once they change, what the peer punched
  // towards the old ones is void, and both sides punch again.
  void on_own_addresses(const Net::InetAddress& public_addr, std::span<const uint64_t> local_keys);
  // Each datagram in the peer's name off the relay but a punch, and whether it was `taken` as the
  // peer's: what it says of our direct path.
  void on_peer_datagram(const Net::InetAddress& from, bool taken);
  // Each media datagram of the peer's that a relay brings.
  void on_relay_media();
  // Forgets the peer.
  void reset();

 private:
  struct OwnAddresses {
    Net::InetAddress public_addr;
    std::vector<uint64_t> local_keys;
  };

  bool addresses_changed(const SuperCallEcho& echo, bool net_type_changed) const;
  int64_t round_ms() const;
  // How long a changed list waits before its round may start: for a punch interval since the
  // last firing, and for the credit of a round.
  int64_t wait_for_round_ms(int64_t now_ms) const;
  void void_path();
  void start_p2p_punch_timer();
  void send_p2p_punch_req();
  void handle_p2p_punch_req(const RecvPacket& packet);
  void handle_p2p_punch_res(const RecvPacket& packet);
  // A punch from an announced address takes the place of the public host's other port.
  bool outranks_destination(const Net::InetAddress& from) const;
  void take_destination(const Net::InetAddress& peer, const char* log_text);
  // The public host's other port that is our destination is not the peer's, as the relay has
  // shown: it is given up for the round, and our media goes back through the relay.
  void give_up_public_host_port(const char* log_text);
  void go_direct();
  // Watches the direct path for the next quiet, from the latest datagram that it brought.
  void watch_for_quiet(int64_t now_ms);
  void check_quiet();
  void turn_now();
  // Where our punches and, once direct, our media go; the peer's datagrams are taken from there.
  void set_destination(const std::optional<Net::InetAddress>& peer);
  void set_state(PunchState state);

  const SessionContext& context_;
  Route& route_;
  PeerAddresses& peer_;
  const std::function<void()> on_direct_;
  const std::function<void(int64_t)> on_quiet_;
  PunchState state_ = PunchState::kRelay;
  // Where its first request came from, or what outranked it since; our media goes there while
  // direct.
  std::optional<Net::InetAddress> peer_send_addr_;
  // When the public host's other port that `peer_send_addr_` is first answered us; the path is
  // taken once the peer's own datagrams come from there, and its media no longer through the relay.
  std::optional<int64_t> public_host_port_answered_ms_;
  std::optional<int64_t> relay_media_ms_;  // The latest of the peer's media through a relay.
  int64_t destination_heard_ms_ = 0;       // The latest datagram from there, while direct.
  // A quiet of the direct path has been told; the next is watched for once the path is heard.
  bool quiet_told_ = false;
  // Of the path in use: a path of its own, or a new peer's, is watched from its first datagram.
  std::optional<int64_t> last_quiet_told_ms_;
  std::optional<OwnAddresses> own_;
  bool met_before_relogin_ = false;  // The next `start` meets the peer again.
  int firings_in_round_ = 0;
  std::optional<int64_t> last_firing_ms_;
  // By when the rounds that changed lists started are earned back, one a round's time: a round
  // may start while this is less than kRoundCredit rounds ahead.
  int64_t credit_earned_ms_ = 0;
  Net::FixedTimer timer_;
  Net::OnceTimer again_timer_;  // Starts the round that a changed list waits for.
  Net::OnceTimer quiet_timer_;
};

}  // namespace plax
