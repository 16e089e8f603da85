#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/hole_punch.h"
#include "engine/session/media_plane.h"
#include "engine/session/path_selection.h"
#include "engine/session/turn_server.h"
#include "net/timers.h"

namespace plax {

// How the two sides of a call meet. Each sends fast echoes through every relay until the other's
// media arrives, and a slow heartbeat from then on. Belongs to the session thread.
class PeerEcho {
 public:
  PeerEcho(const SessionServices& services, MediaPlane& media, TurnServers& servers,
           HolePunch& punch, PathSelection& selection);

  // The addresses at which the peer may try to reach us.
  void on_logged_in(const Net::InetAddress& public_addr);
  void start_echoing(TurnServer& server);
  // For any thread.
  void on_media_received();
  void reset();

 private:
  PeerState own_state() const;
  void send_turn_echo(const RelayPath& path);
  void send_turn_echo_heart();
  void change_to_heartbeat();

  bool accepts(const RecvPacket& packet) const;
  void handle_turn_echo(const RecvPacket& packet);
  void handle_turn_echo_heart(const RecvPacket& packet);
  void handle_turn_app_data(const RecvPacket& packet);
  void join(const SUPER_HEADER& header, const PeerState& peer, const std::string& identity,
            bool rejoin, const char* log_text);
  void connect(std::optional<uint8_t> echo_version);
  void report_peer_net_info(const SUPER_HEADER& header, const PeerState& peer);
  bool net_type_changed(const PeerState& peer) const;
  void take_state(const RecvPacket& packet, const PeerState& peer);
  std::string identity_in(const PPN::PROPERTIES& props) const;

  SessionContext& context_;
  Route& route_;
  MediaPlane& media_;
  TurnServers& servers_;
  HolePunch& punch_;
  PathSelection& selection_;

  MediaCapabilities capabilities_;  // The video codec list narrows to what the peer has too.
  Net::InetAddress public_addr_;
  std::vector<uint64_t> local_addr_keys_;
  std::string peer_identity_ = "unknown";
  PeerState peer_;
  std::atomic<bool> first_media_received_ = false;
  Net::ForeverTimer heart_timer_;
};

}  // namespace plax
