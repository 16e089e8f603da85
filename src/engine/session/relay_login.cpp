#include "engine/session/relay_login.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/session/login_request.h"

namespace plax {
namespace {

constexpr int kWaitStepMs = 10;
// Members of this version or older can only play the channel's own sample rate.
constexpr uint8_t kLastFixedRateVersion = 24;

LoginResInfo result_with_code(uint32_t code) {
  LoginResInfo result;
  result.code = static_cast<int32_t>(code);
  return result;
}

std::optional<int32_t> server_uid_of(const TurnRes& answer) {
  if (!answer.props.has("svr_uid")) return std::nullopt;
  return static_cast<int32_t>(std::strtol(answer.props.get("svr_uid").c_str(), nullptr, 10));
}

void log_answer_code(uint32_t code, bool meeting) {
  if (code == LoginResInfo::kOk) {
    ELOG(kError, "[VOIP][Thread:%d]handle_turn_res success , code = %u", gettid(), code);
  } else if (code == LoginResInfo::kWrongMode) {
    ELOG(kError,
         "[VOIP][Thread:%d]handle_turn_res error , code = %u (mode is not right), "
         "self meeting mode = %d",
         gettid(), code, meeting);
  } else {
    ELOG(kError, "[VOIP][Thread:%d]handle_turn_res error , code = %u", gettid(), code);
  }
}

const char* describe_arq_mode(uint32_t mode, bool bypass_live) {
  if (mode == 0) return "no rtc arq, no rtmp arq, has kcp";
  if (mode == 1) return "has rtc arq, no rtmp arq, has kcp";
  return bypass_live ? "has rtc arq, has rtmp arq, no kcp"
                     : "has rtc arq, no rtmp arq, no kcp since no rtmp";
}

}  // namespace

RelayLogin::RelayLogin(const SessionServices& services, MediaPlane& media, TurnServers& servers,
                       BypassLive& bypass_live, Hooks hooks)
    : context_(services.context),
      route_(services.route),
      media_(media),
      servers_(servers),
      bypass_live_(bypass_live),
      hooks_(std::move(hooks)),
      wait_timer_(context_.loop) {
  services.commands.add(Command::kTurnRes, Senders::kRelayAnswer, this,
                        &RelayLogin::handle_turn_res);
}

void RelayLogin::login() {
  if (can_begin()) return begin();
  wait_timer_.start(
      kWaitStepMs, context_.timing.login_wait_ms / kWaitStepMs,
      [this] {
        if (can_begin()) begin();
      },
      [this] { begin(); });
}

void RelayLogin::relogin() {
  is_relogin_ = true;
  begin();
}

bool RelayLogin::waiting() const {
  return wait_timer_.active() || std::ranges::any_of(servers_, [](const TurnServer& server) {
           return server.request_timer.active();
         });
}

bool RelayLogin::waiting_for(const TurnServer& server) const {
  return wait_timer_.active() || std::ranges::any_of(servers_, [&](const TurnServer& each) {
           return each.request_timer.active() && (&each == &server || is_in_use(&each));
         });
}

bool RelayLogin::can_begin() const {
  return context_.qos_params_ready() && !route_.socket().proxy_pending();
}

void RelayLogin::begin() {
  wait_timer_.stop();
  media_.on_login_start();
  const auto selected = std::ranges::find_if(
      servers_, [this](const TurnServer& server) { return server.selected && is_in_use(&server); });
  if (selected != servers_.end()) return restart(*selected);
  for (TurnServer& server : servers_) restart(server);
}

void RelayLogin::restart(TurnServer& server) {
  server.stop_all_timers();
  server.answered = false;
  server.failure.reset();
  start_turn_req(server);
}

void RelayLogin::start_turn_req(TurnServer& server) {
  const SessionTiming& timing = context_.timing;
  send_turn_req_packet(server);
  server.request_timer.start(
      timing.request_first_retry_ms, timing.request_retry_ms, timing.request_retries,
      [this, &server] { send_turn_req_packet(server); },
      [this, &server] { on_request_timeout(server); });
}

void RelayLogin::send_turn_req_packet(const TurnServer& server) {
  if (server.attempts.empty()) return;
  const RelayPath& path = server.path();
  ELOG(kInfo, "[VOIP]send_turn_req_packet, proxy_addr=%s, turn addr=%s, proxy_policy:%d",
       path.proxy_addr.to_string().c_str(), path.turn_addr.to_string().c_str(), path.has_proxy());
  route_.send_to_relay(path, Command::kTurnReq,
                       make_login_request(context_, bypass_live_.rtmp_url(), is_relogin_));
}

void RelayLogin::on_request_timeout(TurnServer& server) {
  if (server.attempts.switch_server_addr()) return start_turn_req(server);
  server.failure = LoginResInfo::kTimeout;
  server.alive = false;
  report_failure();
}

// An answer is acted on only for a request that waits for it. A repeat of one already taken would
// otherwise make us publish again, under whatever server id it names, while the relay goes on
// routing our streams under the one that it gave first.
void RelayLogin::handle_turn_res(const RecvPacket& packet) {
  const auto answer = packet.parse<TurnRes>();
  if (!answer) return;
  const bool accepted = answer->code == LoginResInfo::kOk;
  TurnServer* server = claim_waiting_server(packet, accepted);
  if (!server) return on_unclaimed(*answer);
  log_answer_code(answer->code, context_.config.meeting);
  ELOG(kInfo, "[VOIP]handle_turn_res addr = %s, res = %u", packet.from.to_string().c_str(),
       answer->code);
  server->answered = true;
  accepted ? on_accepted(packet, *answer, *server) : on_refused(*answer, *server);
}

// Logged at the first, second, fourth, ... of them, so that a flood writes only a few lines.
void RelayLogin::on_unclaimed(const TurnRes& answer) {
  const uint64_t count = ++unclaimed_answers_;
  const std::optional<int32_t> named = server_uid_of(answer);
  if (answer.code == LoginResInfo::kOk && named && named != server_uid_) {
    if (!std::has_single_bit(count)) return;
    ELOG(kError,
         "[VOIP]refused a repeated login answer that names server id %d instead of %d, "
         "%" PRIu64 " unclaimed so far",
         *named, server_uid_.value_or(0), count);
  } else if (std::has_single_bit(count)) {
    ELOG(kInfo,
         "[VOIP]ignored a login answer, code %u, that no request waits for, %" PRIu64 " so far",
         answer.code, count);
  }
}

// Null for a repeated answer. A late acceptance counts even though the relay's request has moved on
// to its next address, since the call is about to go that way and needs its keep-alive there.
TurnServer* RelayLogin::claim_waiting_server(const RecvPacket& packet, bool accepted) {
  for (TurnServer& server : servers_) {
    if (!server.answered && server.path().brought(packet)) return &server;
  }
  const RelayPath path = RelayPath::of(packet);
  for (TurnServer& server : servers_) {
    if (accepted && !server.answered && server.attempts.lists(path.turn_addr)) {
      server.attempts.return_to(path);
      return &server;
    }
  }
  return nullptr;
}

bool RelayLogin::is_in_use(const TurnServer* server) const {
  return server && server->attempts.lists(route_.relay().turn_addr);
}

void RelayLogin::on_accepted(const RecvPacket& packet, const TurnRes& answer, TurnServer& server) {
  const ChannelState state = context_.turn_channel_state;
  // A relogin may have had to move on to another of the relay's addresses.
  if (state == ChannelState::kDisconnected || is_in_use(&server)) servers_.follow(packet);
  const std::optional<int32_t> server_uid = server_uid_of(answer);
  if (server_uid) {
    ELOG(kInfo, "[pub_sub]svr_uid %s", answer.props.get("svr_uid").c_str());
    server_uid_ = server_uid;
  }
  media_.on_login_accepted(server_uid);
  server.failure.reset();
  server.alive = true;
  server.stop_turn_req_timer();
  hooks_.on_relay_accepted(server);
  if (state == ChannelState::kDisconnected) return finish_login(answer);

  ELOG(kInfo, "[VOIP][Thread:%d]turn_channel_state is not DisConnected, turn_channel_state:%d",
       gettid(), static_cast<int>(state));
  LoginResInfo result = result_with_code(answer.code);
  result.public_ip = Net::InetAddress::from_key(answer.public_addr_key).to_string();
  call_if_set(context_.callbacks.on_relogin_result, result);
}

void RelayLogin::on_refused(const TurnRes& answer, TurnServer& server) {
  ELOG(kFatal, "[VOIP]on_login_fail,error_code: %u", answer.code);
  if (answer.code == LoginResInfo::kBadEncryption) {
    ELOG(kFatal, "[VOIP]encrypt key or type is invalid,please check!");
  }
  server.failure = static_cast<int32_t>(answer.code);
  server.stop_all_timers();
  if (context_.turn_channel_state == ChannelState::kDisconnected) {
    report_failure();
  } else if (is_in_use(&server)) {
    call_if_set(context_.callbacks.on_relogin_result, result_with_code(answer.code));
  }
}

void RelayLogin::finish_login(const TurnRes& answer) {
  const PPN::PROPERTIES& props = answer.props;
  take_relay_terms(props);
  bypass_live_.on_logged_in(props);
  public_addr_ = Net::InetAddress::from_key(answer.public_addr_key);

  LoginResInfo result = result_with_code(answer.code);
  result.record_addr = props.get("record_addr");
  result.record_file_name = props.get("record_file_name");
  result.record_video_file_name = props.get("record_video_file_name");
  result.audio_sample_legal =
      props.get("sample") != "0" ||
      (context_.config.meeting && media_.status().lowest_version > kLastFixedRateVersion);
  result.public_ip = public_addr_.to_string();
  ELOG(kInfo, "[VOIP][Thread:%d]audio sample rate is legal = %d", gettid(),
       result.audio_sample_legal);
  ELOG(kInfo, "[VOIP][Thread:%d]login response, public ip = %s", gettid(),
       result.public_ip.c_str());

  if (!context_.logged_in.exchange(true)) {
    ELOG(kInfo, "[VOIP][Thread:%d]session start time = %" PRId64, gettid(), now_ms());
  }
  context_.turn_channel_state = ChannelState::kLoggedIn;
  hooks_.on_logged_in();
  media_.on_logged_in();
  call_if_set(context_.callbacks.on_login_result, result);
}

void RelayLogin::take_relay_terms(const PPN::PROPERTIES& props) {
  if (!props.has("audiored")) {
    ELOG(kInfo, "[VOIP][Thread:%d]old version server, do not support new audio red strategy",
         gettid());
  }
  if (!props.has("audiored") || props.get("audiored") == "0") {
    ELOG(kInfo, "[VOIP]server set nonsupport new audio fec");
    context_.new_audio_fec = false;
  }

  const std::string& mode = props.get("rtmp_arq_key");
  if (mode == "0" || mode == "1" || mode == "2") {
    context_.server_arq_mode = mode[0] - '0';
    ELOG(kInfo, "[VOIP][Thread:%d]%s", gettid(),
         describe_arq_mode(context_.server_arq_mode, context_.bypass_live));
  } else if (props.has("rtmp_arq_key")) {
    ELOG(kInfo, "[VOIP][Thread:%d]Invalid arq mode %s", gettid(), mode.c_str());
  }
}

// While no relay is selected, the login fails only with the last of them. A refusal says more than
// a time-out, so its code wins.
void RelayLogin::report_failure() {
  ELOG(kFatal, "[VOIP]on_error: Turn Require Timeout");
  int32_t code = LoginResInfo::kTimeout;
  for (const TurnServer& server : servers_) {
    if (!server.failure) {
      if (!servers_.relay_selected()) return;
    } else if (server.failure != LoginResInfo::kTimeout && server.failure != 0) {
      code = *server.failure;
    }
  }
  ELOG(kFatal, "[VOIP] turn require fail with 101");
  call_if_set(context_.callbacks.on_login_result, result_with_code(code));
}

}  // namespace plax
