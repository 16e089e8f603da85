#pragma once

#include <cstdint>

#include "engine/session/hole_punch.h"
#include "engine/session/media_plane.h"
#include "engine/session/path_comparison.h"
#include "engine/session/turn_server.h"
#include "net/timers.h"

namespace plax {

// Measures the round trips of a two-party call and chooses its path by them: the fastest relay, and
// the direct path unless it is clearly slower. The side with the larger id chooses and tells the
// other, which follows. Belongs to the session thread.
class PathSelection {
 public:
  PathSelection(const SessionServices& services, MediaPlane& media, TurnServers& servers,
                HolePunch& punch);

  void start_rtt_req_timer();
  // The peer's first echo has come, and the choice is ours if our id is the larger.
  void start_relay_probing(uint64_t peer_id);
  // Tells a peer that has started afresh what we have chosen.
  void repeat_choice();
  // The peer has chosen the relay that brought this packet.
  void select_server_by_addr(const RecvPacket& packet);

  void on_direct_path();
  void on_monitor_tick(int p2p_srtt8);
  void reset();

 private:
  // The round trip that an answer to our probe shows; nothing when it is malformed.
  std::optional<int> measure(const RecvPacket& answer);
  void send_turn_rtt_req(const RelayPath& path);
  void handle_turn_rtt_res(const RecvPacket& packet);
  void select_server_by_rtt();
  void start_turn_select_req_timer();
  void handle_turn_select_req(const RecvPacket& packet);
  void handle_turn_select_res(const RecvPacket& packet);
  bool connected() const { return context_.turn_channel_state == ChannelState::kConnected; }

  const SessionContext& context_;
  Route& route_;
  MediaPlane& media_;
  TurnServers& servers_;
  HolePunch& punch_;
  bool larger_id_ = false;
  bool has_first_rtt_ = false;
  uint32_t turn_rtt_seq_ = 0;
  uint32_t peer_rtt_seq_ = 0;
  PathComparison comparison_;
  Net::ForeverTimer peer_rtt_timer_;
  Net::ForeverTimer tunnel_rtt_timer_;  // Runs while the two paths are being compared.
  Net::ForeverTimer select_timer_;
};

}  // namespace plax
