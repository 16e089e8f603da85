#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/log_throttle.h"
#include "engine/session/hole_punch.h"
#include "engine/session/media_plane.h"
#include "engine/session/path_selection.h"
#include "engine/session/turn_server.h"
#include "net/timers.h"

namespace plax {

// How the two sides of a call meet. Each sends fast echoes through every relay until the other's
// media arrives, and a slow heartbeat from then on; a side that has logged in again echoes anew,
// and its peer answers the first of those echoes with a heartbeat at once, and again at a bounded
// pace until the side's media shows that it has heard. Belongs to the session thread.
//
// The call shows one member as the peer. The relay passes on an echo under any id, so the place
// goes to another id only once the one shown has gone quiet: a peer that starts afresh under a new
// id has left its old one silent, while an id that echoes beside a peer that goes on sending is
// never shown. An echo costs nothing to send, media through the relay does: an id whose media comes
// takes the place from one that has sent none for as long, however often that one echoes. Only the
// shown peer's own echoes say where it may be reached. Whoever takes the place, by echo or by
// media, is a new peer in full: what the one before announced and punched from is forgotten, and
// the new one's latest echo is learnt and its net info reported, once it has sent them.
class PeerEcho {
 public:
  // How long the shown peer must have been quiet before another id, new or one that it put out,
  // takes the place. A peer that goes on sending is heard far more often, by its sound alone every
  // 20 to 60 ms. It bounds too how often the place can change hands but by a join.
  static constexpr int64_t kShownPeerQuietMs = 500;
  // A pause of this many echo periods in the shown peer's echoes ends a round of them: the next
  // one comes from a login of the peer's. Within a round the peer's echo timer keeps its period,
  // and a loaded machine or network delays an echo by far less.
  static constexpr int kEchoRoundGapPeriods = 4;
  // A round of the peer's echoes that its media has not yet shown to have heard us is answered
  // again after this many echo periods: a lost heartbeat costs that much, where the next periodic
  // one may be a whole heartbeat period away, and a round costs the relay no more than one
  // heartbeat in as many echo periods.
  static constexpr int kEchoAnswerPeriods = 4;

  PeerEcho(const SessionServices& services, MediaPlane& media, TurnServers& servers,
           HolePunch& punch, PathSelection& selection);

  // The addresses at which the peer may try to reach us.
  void on_logged_in(const Net::InetAddress& public_addr);
  void start_echoing(TurnServer& server);
  // For any thread.
  void on_media_received();
  // Each media packet through the relay or the direct path, on the session thread: of a member,
  // and in a two-party call of any other id too, which it may make the peer.
  void on_member_media(const SUPER_HEADER& header);
  void reset();

 private:
  PeerState own_state() const;
  void send_turn_echo(const RelayPath& path);
  void send_turn_echo_heart();
  void change_to_heartbeat();

  // What an id said of itself: its state, by its latest echo or heartbeat, and its latest echo,
  // which says where it may be reached. Media say neither.
  struct Said {
    std::optional<PeerState> state;
    std::optional<SuperCallEcho> echo;
    // What `newer` leaves unsaid stays as it was.
    void update(const Said& newer);
  };

  bool accepts(const RecvPacket& packet) const;
  // False, with a throttled line, for an id new to the call while the shown peer is still heard.
  bool may_join(const SUPER_HEADER& header, const std::string& identity, const Said& said);
  bool is_shown(uint64_t uid) const { return shown_ && shown_->uid == uid; }
  void handle_turn_echo(const RecvPacket& packet);
  void handle_turn_echo_heart(const RecvPacket& packet);
  void note_peer_echo(int64_t now);
  void answer_echo();
  void handle_turn_app_data(const RecvPacket& packet);
  void join(const SUPER_HEADER& header, const std::string& identity, const Said& said, bool rejoin,
            const char* log_text);
  void show(const SUPER_HEADER& header, const std::string& identity, const Said& said, bool rejoin);
  void meet_new_peer();
  void echo_again();
  // A member of the call was heard, with its identity if it said one, by its media or else by its
  // echoes. True when it is the peer that the call shows, also when it has just taken that place.
  bool hear_member(const SUPER_HEADER& header, const std::optional<std::string>& identity,
                   const Said& said, bool by_media = false);
  void connect(std::optional<uint8_t> echo_version);
  // Of a shown peer that has not been reported yet, as soon as it has said what it is.
  void report_new_peer(const SUPER_HEADER& header);
  void report_peer_net_info(const SUPER_HEADER& header, const PeerState& peer);
  bool net_type_changed(const PeerState& peer) const;
  void take_state(const RecvPacket& packet, const PeerState& peer);
  std::string identity_in(const PPN::PROPERTIES& props) const;
  static std::optional<std::string> said_identity(const PPN::PROPERTIES& props);

  SessionContext& context_;
  Route& route_;
  MediaPlane& media_;
  TurnServers& servers_;
  HolePunch& punch_;
  PathSelection& selection_;

  MediaCapabilities capabilities_;  // The video codec list narrows to what the peer has too.
  Net::InetAddress public_addr_;
  std::vector<uint64_t> local_addr_keys_;
  std::string peer_identity_ = "unknown";  // The shown peer's.
  struct Shown {
    uint64_t uid = 0;
    std::string identity;
    int64_t heard_ms = 0;
    int64_t media_ms = 0;  // Its latest media, or when it took the place.
    Said said;
    bool reported = false;           // Its net info went to the call while it was shown.
    std::optional<int64_t> echo_ms;  // Its latest echo while it was shown.
    // Our latest heartbeat in answer to its current round of echoes, and whether its media came
    // in that round.
    std::optional<int64_t> answered_ms;
    bool round_heard = false;
  };
  std::optional<Shown> shown_;      // Whom the call shows as the peer, and when it was heard.
  std::optional<Shown> displaced_;  // Whom the latest join put out of that place.
  std::optional<Shown> kept_out_;   // The latest id whose echo was kept out, with its identity.
  PeerState peer_;
  LogThrottle kept_out_ids_;
  LogThrottle empty_app_data_;
  std::atomic<bool> first_media_received_ = false;
  Net::ForeverTimer heart_timer_;
};

}  // namespace plax
