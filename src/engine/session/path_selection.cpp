#include "engine/session/path_selection.h"

#include <algorithm>
#include <numeric>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/session/round_trip.h"

namespace plax {
namespace {

constexpr size_t kSamplesToChoose = 3;

UdpRttReq next_probe(uint32_t& seq) {
  UdpRttReq probe;
  probe.seq = seq++;
  probe.send_time_ms = now_ms();
  return probe;
}

// Nothing for a malformed probe.
std::optional<UdpRttRes> answer_to(const RecvPacket& packet) {
  const auto probe = packet.parse<UdpRttReq>();
  if (!probe) return std::nullopt;
  UdpRttRes answer;
  answer.seq = probe->seq;
  answer.send_time_ms = probe->send_time_ms;
  return answer;
}

int mean_rtt_ms(const TurnServer& server) {
  const std::vector<int>& samples = server.rtt_samples_ms;
  if (samples.empty()) return kMaxRoundTripMs;
  return std::reduce(samples.begin(), samples.end()) / static_cast<int>(samples.size());
}

}  // namespace

PathSelection::PathSelection(const SessionServices& services, MediaPlane& media,
                             TurnServers& servers, HolePunch& punch)
    : context_(services.context),
      route_(services.route),
      media_(media),
      servers_(servers),
      punch_(punch),
      peer_rtt_timer_(context_.loop),
      tunnel_rtt_timer_(context_.loop),
      select_timer_(context_.loop) {
  constexpr Senders kEitherPath = Senders::kRelay | Senders::kPeer;
  CommandTable& commands = services.commands;
  commands.add(Command::kPeerRttReq, kEitherPath, [this](const RecvPacket& packet) {
    if (const auto answer = answer_to(packet)) route_.send_to_peer(Command::kPeerRttRes, *answer);
  });
  commands.add(Command::kPeerRttRes, kEitherPath, [this](const RecvPacket& packet) {
    if (const auto rtt_ms = measure(packet)) media_.on_rtt(*rtt_ms);
  });
  commands.add(Command::kTurnRttReq, Senders::kRelay, [this](const RecvPacket& packet) {
    if (const auto answer = answer_to(packet)) route_.answer(packet, Command::kTurnRttRes, *answer);
  });
  commands.add(Command::kTurnRttRes, Senders::kRelay, this, &PathSelection::handle_turn_rtt_res);
  commands.add(Command::kTurnSelectReq, Senders::kRelay, this,
               &PathSelection::handle_turn_select_req);
  commands.add(Command::kTurnSelectRes, Senders::kRelay, this,
               &PathSelection::handle_turn_select_res);
}

void PathSelection::start_rtt_req_timer() {
  peer_rtt_timer_.start(
      context_.period_ms(context_.timing.round_trip, "start_rtt_req_timer"),
      [this] { route_.send_to_peer(Command::kPeerRttReq, next_probe(peer_rtt_seq_)); });
}

void PathSelection::start_relay_probing(uint64_t peer_id) {
  larger_id_ = context_.config.client_id > peer_id;
  if (!larger_id_) return;
  if (servers_.relay_selected()) return start_turn_select_req_timer();
  for (TurnServer& server : servers_) {
    const auto probe = [this, &server] {
      if (server.answered) send_turn_rtt_req(server.path());
    };
    probe();
    server.rtt_timer.start(context_.timing.relay_probe_ms, probe);
  }
}

void PathSelection::repeat_choice() {
  if (larger_id_ && servers_.relay_selected()) start_turn_select_req_timer();
}

void PathSelection::select_server_by_addr(const RecvPacket& packet) {
  if (!connected() || servers_.relay_selected()) return;
  servers_.follow(packet);
  servers_.select_relay_in_use();
}

void PathSelection::on_direct_path() {
  if (!larger_id_ || !context_.config.tunnel) return;
  ELOG(kInfo, "[VOIP]start turn tunnel rtt timer");
  comparison_ = {};
  tunnel_rtt_timer_.start(
      context_.period_ms(context_.timing.round_trip, "start_turn_rtt_req_timer"), [this] {
        if (servers_.relay_selected()) send_turn_rtt_req(route_.relay());
      });
}

void PathSelection::on_monitor_tick(int p2p_srtt8) {
  if (!tunnel_rtt_timer_.active() || punch_.state() != PunchState::kDirect) return;
  switch (comparison_.check_double_tunnel_stat(p2p_srtt8)) {
    case PathComparison::Verdict::kOpen:
      return;
    case PathComparison::Verdict::kKeepDirect:
      ELOG(kInfo, "[VOIP]Stop turn tunnel rtt timer, use p2p tunnel!");
      break;
    case PathComparison::Verdict::kUseRelay:
      ELOG(kInfo, "[VOIP]Stop p2p tunnel , use turn tunnel!");
      punch_.give_up();
      start_turn_select_req_timer();
      break;
  }
  tunnel_rtt_timer_.stop();
}

void PathSelection::reset() {
  peer_rtt_timer_.stop();
  tunnel_rtt_timer_.stop();
  select_timer_.stop();
  turn_rtt_seq_ = 0;
  peer_rtt_seq_ = 0;
}

std::optional<int> PathSelection::measure(const RecvPacket& answer) {
  const auto echo = answer.parse<UdpRttRes>();
  if (!echo) return std::nullopt;
  const int rtt_ms = round_trip_ms(echo->send_time_ms);
  if (!has_first_rtt_) {
    has_first_rtt_ = rtt_ms > 0;
    media_.on_first_rtt(rtt_ms);
  }
  return rtt_ms;
}

void PathSelection::send_turn_rtt_req(const RelayPath& path) {
  route_.send_to_relay(path, Command::kTurnRttReq, next_probe(turn_rtt_seq_));
}

void PathSelection::handle_turn_rtt_res(const RecvPacket& packet) {
  const auto measured_ms = measure(packet);
  if (!measured_ms) return;
  const int rtt_ms = *measured_ms;
  if (servers_.relay_selected()) return comparison_.add_relay_sample(rtt_ms);
  TurnServer* server = servers_.find(packet);
  if (!server || !server->answered) return;
  server->rtt_samples_ms.push_back(rtt_ms);
  if (server->rtt_samples_ms.size() >= kSamplesToChoose) select_server_by_rtt();
}

void PathSelection::select_server_by_rtt() {
  for (TurnServer& server : servers_) {
    server.stop_turn_rtt_timer();
    ELOG(kDebug, "[VOIP]select_server_by_rtt server addr = %s rtt = %d size = %zu",
         server.path().turn_addr.to_string().c_str(), mean_rtt_ms(server),
         server.rtt_samples_ms.size());
  }
  route_.set_relay(std::ranges::min_element(servers_, {}, mean_rtt_ms)->path());
  servers_.select_relay_in_use();
  start_turn_select_req_timer();
}

void PathSelection::start_turn_select_req_timer() {
  const int period_ms =
      context_.period_ms(context_.timing.relay_select, "start_turn_select_req_timer");
  select_timer_.start(period_ms, [this] {
    TurnSelectData choice;
    if (punch_.state() == PunchState::kGivenUp) choice.value = TurnSelectData::kDirectPathGivenUp;
    route_.send_to_relay(Command::kTurnSelectReq, choice);
  });
}

void PathSelection::handle_turn_select_req(const RecvPacket& packet) {
  if (!connected()) return;
  const auto choice = packet.parse<TurnSelectData>();
  if (!choice) return;
  select_server_by_addr(packet);
  if (choice->gives_up_direct_path() && punch_.state() == PunchState::kDirect) {
    ELOG(kInfo, "[VOIP]handle_turn_select_req : NO use P2P tunnel, use turn tunnel now");
    punch_.give_up();
  }
  route_.answer(packet, Command::kTurnSelectRes, *choice);
}

void PathSelection::handle_turn_select_res(const RecvPacket& packet) {
  if (!connected()) return;
  select_timer_.stop();
  const RelayPath path = route_.relay();
  ELOG(kDebug, "[VOIP]handle_turn_select_res addr = %s, turn_addr = %s, proxy_addr = %s",
       packet.from.to_string().c_str(), path.turn_addr.to_string().c_str(),
       path.proxy_addr.to_string().c_str());
}

}  // namespace plax
