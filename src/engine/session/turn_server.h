// The relays of a call, and how the conversation with each stands. They belong to the session
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "engine/session/relay_attempts.h"
#include "engine/session/route.h"
#include "engine/session/session_context.h"
#include "net/timers.h"

namespace plax {

struct TurnServer {
  TurnServer(const std::vector<std::string>& turn_addrs, const SessionContext& context);

  const RelayPath& path() const { return attempts.path(); }

  void stop_turn_req_timer();
  void stop_turn_echo_timer();
  void stop_turn_rtt_timer();
  void stop_all_timers();

  RelayAttempts attempts;
  bool answered = false;           // The latest login, either way.
  std::optional<int32_t> failure;  // The code with which it failed.
  bool alive = true;
  bool heard = false;  // Since the last check for silence.
  bool selected = false;
  std::vector<int> rtt_samples_ms;

  Net::RetryFixedTimer request_timer;
  Net::ForeverTimer refresh_timer;
  Net::ForeverTimer echo_timer;
  Net::ForeverTimer rtt_timer;
};

class TurnServers {
 public:
  TurnServers(const SessionContext& context, Route& route);

  auto begin() { return servers_.begin(); }
  auto end() { return servers_.end(); }
  size_t size() const { return servers_.size(); }

  // The relay that sent or forwarded the packet, or null.
  TurnServer* find(const RecvPacket& packet);
  // Takes the packet as a sign of life of its relay.
  void count_turn_recv(const RecvPacket& packet);

  // Sends the call's traffic through the relay that brought the packet.
  void follow(const RecvPacket& packet);
  // Settles on the route's relay for the rest of the call, and lets the others go.
  void select_relay_in_use();
  // True from the start when there is nothing to choose: in a meeting, or with a single relay.
  bool relay_selected() const { return relay_selected_; }

 private:
  Route& route_;
  std::deque<TurnServer> servers_;
  bool relay_selected_;
};

}  // namespace plax
