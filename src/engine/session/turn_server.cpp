#include "engine/session/turn_server.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

void stop_logged(Net::TimerBase& timer, const char* name) {
  if (timer.active()) ELOG(kInfo, "[VOIP]stop_turn_%s_timer", name);
  timer.stop();
}

}  // namespace

TurnServer::TurnServer(const std::vector<std::string>& turn_addrs, const SessionContext& context)
    : attempts(turn_addrs, context.config.relays),
      request_timer(context.loop),
      refresh_timer(context.loop),
      echo_timer(context.loop),
      rtt_timer(context.loop) {}

void TurnServer::stop_turn_req_timer() {
  stop_logged(request_timer, "req");
}

void TurnServer::stop_turn_echo_timer() {
  stop_logged(echo_timer, "echo");
}

void TurnServer::stop_turn_rtt_timer() {
  stop_logged(rtt_timer, "rtt");
}

void TurnServer::stop_all_timers() {
  stop_turn_req_timer();
  stop_logged(refresh_timer, "refresh");
  stop_turn_echo_timer();
  stop_turn_rtt_timer();
}

TurnServers::TurnServers(const SessionContext& context, Route& route)
    : route_(route),
      relay_selected_(context.config.meeting || context.config.relays.turn_addrs.size() == 1) {
  for (const auto& group : context.config.relays.turn_addrs) servers_.emplace_back(group, context);
}

TurnServer* TurnServers::find(const RecvPacket& packet) {
  const auto found = std::ranges::find_if(
      servers_, [&](const TurnServer& server) { return server.path().brought(packet); });
  return found == servers_.end() ? nullptr : &*found;
}

void TurnServers::count_turn_recv(const RecvPacket& packet) {
  if (TurnServer* server = find(packet)) server->heard = true;
}

void TurnServers::follow(const RecvPacket& packet) {
  // A relay that we reach through a proxy may still get its own packets to us directly.
  const TurnServer* server = find(packet);
  route_.set_relay(server && server->answered ? server->path() : RelayPath::of(packet));
}

void TurnServers::select_relay_in_use() {
  const RelayPath path = route_.relay();
  relay_selected_ = true;
  for (TurnServer& server : servers_) {
    server.selected = server.path().turn_addr == path.turn_addr;
    if (!server.selected) server.stop_all_timers();
  }
  ELOG(kInfo, "[VOIP]server is selectd: turn_addr = %s, proxy_addr = %s, proxy_policy = %d",
       path.turn_addr.to_string().c_str(), path.proxy_addr.to_string().c_str(), path.has_proxy());
}

}  // namespace plax
