#include "engine/session/relay_keep_alive.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/session/round_trip.h"

namespace plax {
namespace {

constexpr int kRepeatsThatForceRelogin = 5;
// Meeting keep-alives whose answer may still come. A relay answers within a round trip, while one
// keep-alive goes to each relay every two seconds, so sixteen cover several seconds of every relay
// that a meeting has; an answer older than that says nothing that the next one will not.
constexpr size_t kMaxUnansweredKeepAlives = 16;

}  // namespace

RelayKeepAlive::RelayKeepAlive(const SessionServices& services, MediaPlane& media,
                               TurnServers& servers, RelayLogin& login, BypassLive& bypass_live,
                               const HolePunch& punch)
    : context_(services.context),
      route_(services.route),
      media_(media),
      servers_(servers),
      login_(login),
      bypass_live_(bypass_live),
      punch_(punch),
      check_timer_(context_.loop) {
  CommandTable& commands = services.commands;
  commands.add(Command::kTurnRefresh, Senders::kRelayAnswer, this,
               &RelayKeepAlive::handle_turn_refresh);
  commands.add(Command::kRefreshMultiRes, Senders::kRelay, this,
               &RelayKeepAlive::handle_turn_refresh_multi);
  commands.set_media_observer([this](const RecvPacket& packet) {
    if (punch_.state() != PunchState::kDirect) servers_.count_turn_recv(packet);
  });
}

void RelayKeepAlive::start_refreshing(TurnServer& server) {
  server.refresh_timer.start(context_.timing.refresh_ms, [this, &server] {
    context_.config.meeting ? send_turn_refresh_multi(server.path()) : send_turn_refresh(server);
  });
}

void RelayKeepAlive::refresh_now(int64_t since_ms) {
  if (context_.config.meeting) return;
  for (TurnServer& server : servers_) {
    // A relay that is being logged in to, or was given up, is not kept alive.
    if (!server.refresh_timer.active()) continue;
    const auto last = last_refresh_ms_.find(&server);
    if (last != last_refresh_ms_.end() && last->second >= since_ms) continue;
    ELOG(kInfo, "[VOIP]refresh %s now, to learn where it sees us",
         server.path().turn_addr.to_string().c_str());
    send_turn_refresh(server);
    start_refreshing(server);
  }
}

void RelayKeepAlive::start_silence_check() {
  ELOG(kInfo, "[VOIP]start turnserver check timer");
  check_timer_.start(context_.timing.relay_check_ms, [this] { turn_refresh_timeout(); });
}

void RelayKeepAlive::send_turn_refresh(TurnServer& server) {
  const RelayPath& path = server.path();
  ELOG_SINK(kDebug, "send turn refresh pkt, proxy:%s, turn:%s", path.proxy_addr.to_string().c_str(),
            path.turn_addr.to_string().c_str());
  TurnRefresh refresh;
  refresh.link_type = punch_.link_type();
  refresh.video_call = context_.call_mode == CallMode::kVideo;
  refresh.resolution_type = media_.status().resolution_type;
  route_.send_to_relay(path, Command::kTurnRefresh, refresh);
  refreshes_unanswered_.insert(&server);
  last_refresh_ms_[&server] = now_ms();
}

void RelayKeepAlive::send_turn_refresh_multi(const RelayPath& path) {
  ELOG_SINK(kDebug, "send turn refresh multi pkt, proxy:%s, turn:%s",
            path.proxy_addr.to_string().c_str(), path.turn_addr.to_string().c_str());
  TurnRefreshMultiReq refresh;
  refresh.send_time_ms = static_cast<uint64_t>(now_ms());
  unanswered_send_times_ms_.push_back(refresh.send_time_ms);
  if (unanswered_send_times_ms_.size() > kMaxUnansweredKeepAlives) {
    unanswered_send_times_ms_.pop_front();
  }
  refresh.flags.has_identity = !relay_knows_identity_;
  refresh.flags.version = kProtocolVersion;
  refresh.flags.set_net_type(context_.config.net_type);
  refresh.flags.os_type = context_.config.os_type;
  refresh.flags.resolution_type = media_.status().resolution_type;
  refresh.identity = static_cast<uint32_t>(context_.identity_ms);
  route_.send_to_relay(path, Command::kRefreshMultiReq, refresh);
}

void RelayKeepAlive::turn_refresh_timeout() {
  for (TurnServer& server : servers_) {
    if (std::exchange(server.heard, false)) continue;
    server.stop_all_timers();
    server.alive = false;
    ELOG(kInfo, "turn_refresh_timeout turn server ip:%s",
         server.path().turn_addr.to_string().c_str());
    ELOG(kFatal, "[VOIP]on_error: Turn Refresh Timeout");
  }
  if (std::ranges::none_of(servers_, &TurnServer::alive)) {
    call_if_set(context_.callbacks.on_disconnect, DisconnectReason::kRelayLost);
  }
}

// Only an answer to a refresh of ours may act: each may end the call or start a login. A meeting
// sends no such refresh, so there every one is dropped. The drops are logged at the first, second,
// fourth, ... of them, so that a flood writes only a few lines.
void RelayKeepAlive::handle_turn_refresh(const RecvPacket& packet) {
  if (context_.turn_channel_state == ChannelState::kDisconnected) return;
  const auto refresh = packet.parse<TurnRefresh>();
  if (!refresh) return;
  const TurnServer* server = servers_.find(packet);
  if (!server || refreshes_unanswered_.erase(server) == 0) {
    if (std::has_single_bit(++unasked_refresh_answers_)) {
      ELOG(kInfo,
           "[VOIP]dropped a refresh answer from %s to no refresh of ours, %" PRIu64 " so far",
           packet.from.to_string().c_str(), unasked_refresh_answers_);
    }
    return;
  }
  if (obey_notices(refresh->props, server)) servers_.count_turn_recv(packet);
}

void RelayKeepAlive::handle_turn_refresh_multi(const RecvPacket& packet) {
  if (!context_.config.meeting) return;
  const auto parsed = packet.parse<TurnRefreshMultiRes>();
  if (!parsed) return;
  const TurnRefreshMultiRes& answer = *parsed;
  // Only an answer to a keep-alive of ours may change what we know of the meeting. The drops are
  // logged at the first, second, fourth, ... of them, so that a flood writes only a few lines.
  if (!take_answered_keep_alive(answer.send_time_ms)) {
    if (std::has_single_bit(++unmatched_answers_)) {
      ELOG(kInfo,
           "[VOIP]dropped a refresh answer to no refresh of ours, send time %" PRIu64 ", %" PRIu64
           " so far",
           answer.send_time_ms, unmatched_answers_);
    }
    return;
  }
  const int rtt_ms = round_trip_ms(answer.send_time_ms);
  relay_knows_identity_ = true;
  if (!obey_notices(answer.props, servers_.find(packet))) return;

  bypass_live_.on_meeting_refresh(answer.props);
  media_.on_rtt(rtt_ms);
  for (const TurnNodeInfo& listed : answer.members) on_listed_member(listed);
  media_.on_relay_loss_report(answer);
  ELOG(kDebug,
       "handle_turn_refresh_multi : time = %" PRId64
       ", audio_loss = %d, i_loss = %d, p_loss = %d, timegap = %d, rtt = %d",
       Net::EventLoop::now_seconds(), answer.audio_loss, answer.i_frame_loss, answer.p_frame_loss,
       answer.time_gap, rtt_ms);
  servers_.count_turn_recv(packet);
}

bool RelayKeepAlive::take_answered_keep_alive(uint64_t send_time_ms) {
  const auto sent = std::ranges::find(unanswered_send_times_ms_, send_time_ms);
  if (sent == unanswered_send_times_ms_.end()) return false;
  unanswered_send_times_ms_.erase(sent);
  return true;
}

bool RelayKeepAlive::obey_notices(const PPN::PROPERTIES& props, const TurnServer* from) {
  if (props.get("relogin_notify") == "1") {
    obey_relogin_notice(from);
    return false;
  }
  if (const uint64_t key = std::strtoull(props.get("newpubip").c_str(), nullptr, 10)) {
    on_public_address(Net::InetAddress::from_key(key));
  }
  if (props.get("close_status") == "1") {
    ELOG(kInfo, "[VOIP]handle_channel_force_close");
    call_if_set(context_.callbacks.on_disconnect, DisconnectReason::kChannelClosed);
  } else if (props.get("close_status") == "2") {
    ELOG(kInfo, "[VOIP]handle_user_kick_out");
    call_if_set(context_.callbacks.on_disconnect, DisconnectReason::kKickedOut);
  }
  return true;
}

// A relay asks once, and asks again a keep-alive later if our new login has not reached it. A
// notice while a login to that relay is out would only restart it, so it is not obeyed; another
// relay's login, such as the retries of one that never answered, says nothing of this one.
void RelayKeepAlive::obey_relogin_notice(const TurnServer* from) {
  const int64_t now = now_ms();
  if (from ? login_.waiting_for(*from) : login_.waiting()) {
    ELOG(kDebug, "[VOIP]relogin notice ignored, a login is under way");
    return;
  }
  if (last_relogin_ms_ && now - *last_relogin_ms_ < context_.timing.refresh_ms) {
    ELOG(kDebug, "[VOIP]relogin notice ignored, one was obeyed within a refresh period");
    return;
  }
  last_relogin_ms_ = now;
  ELOG(kInfo, "[VOIP]relogin because of server notification");
  login_.relogin();
}

// A relay that keeps announcing the address that we believe we have has not taken in our login.
// Each address passed on may start a login, and a relay announces a change in every answer until
// our login reaches it, so one is passed on a keep-alive period; what comes sooner is dropped, and
// a relay that still announces it a period later is heard again.
void RelayKeepAlive::on_public_address(const Net::InetAddress& address) {
  const std::string text = address.to_string();
  const bool changed = address != login_.public_addr();
  if (!changed && ++public_ip_repeat_count_ < kRepeatsThatForceRelogin) return;
  const int64_t now = now_ms();
  if (last_address_report_ms_ && now - *last_address_report_ms_ < context_.timing.refresh_ms) {
    ELOG(kDebug, "[VOIP]public ip %s not passed on, one was within a refresh period", text.c_str());
    return;
  }
  last_address_report_ms_ = now;
  if (changed) {
    ELOG(kInfo, "[VOIP]public ip change, old = %s, new = %s",
         login_.public_addr().to_string().c_str(), text.c_str());
    call_if_set(context_.callbacks.on_public_ip_change, text, false);
  } else {
    ELOG(kInfo, "[VOIP]server notify public ip change times = %d, relogin now, old = %s",
         public_ip_repeat_count_, text.c_str());
    public_ip_repeat_count_ = 0;
    call_if_set(context_.callbacks.on_public_ip_change, text, true);
  }
}

void RelayKeepAlive::on_listed_member(const TurnNodeInfo& listed) {
  const uint64_t uid = listed.client_id;
  if (uid == context_.config.client_id) return;
  const uint8_t version = listed.flags.version;
  const MemberFacts* known = media_.find_member(uid);
  const uint32_t known_identity = known ? known->identity : 0;

  if (!known) {
    media_.on_client_join(uid, version);
    ELOG(kInfo, "[VOIP]Client ID = %" PRIu64 " [maybe audience]", uid);
  } else if (known_identity != 0 && listed.identity != 0 && listed.identity != known_identity) {
    media_.add_member(uid, version, /*rejoin=*/true);
    context_.report_initial_net_state(uid);
    ELOG(kInfo,
         "[VOIP]Client ID = %" PRIu64 " Join again[exception exit], identity = %u, version = %d",
         uid, listed.identity, version);
  } else {
    media_.on_member_heard(uid);
  }
  if (MemberFacts* facts = media_.find_member(uid)) {
    *facts = {listed.flags.net_type(), listed.flags.os_type,
              listed.identity != 0 ? listed.identity : known_identity};
  }
}

}  // namespace plax
