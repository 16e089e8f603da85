#include "engine/session/bypass_live.h"

#include <cstdlib>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr uint16_t kStarted = 200;
constexpr uint16_t kLiveLoginOk = 0;
constexpr uint16_t kLiveLoginFailed = 10053;

}  // namespace

BypassLive::BypassLive(const SessionServices& services, MediaPlane& media, SenderCheck& senders)
    : context_(services.context),
      media_(media),
      senders_(senders),
      rtmp_url_(context_.config.live.rtmp_url) {
  constexpr Senders kServers = Senders::kRelay | Senders::kLiveServer;
  CommandTable& commands = services.commands;
  commands.add(Command::kRtmpStartLiveRes, kServers, this, &BypassLive::handle_rtmp_start_live_res);
  commands.add(Command::kRtmpStopLiveRes, kServers, this, &BypassLive::handle_rtmp_stop_live_res);
  commands.add(Command::kLoginRtmpRes, kServers, this, &BypassLive::handle_login_rtmp_res);
}

bool BypassLive::update_rtmp_url(const std::string& url) {
  if (!is_hosting() || url.empty() || rtmp_url_.empty() || url == rtmp_url_) return false;
  ELOG(kInfo, "[VOIP]update rtmp url from : %s to %s", rtmp_url_.c_str(), url.c_str());
  rtmp_url_ = url;
  return true;
}

void BypassLive::on_logged_in(const PPN::PROPERTIES& props) {
  if (context_.bypass_live) grant_server(props.get("rtmp_server_addr"));
}

void BypassLive::on_meeting_refresh(const PPN::PROPERTIES& props) {
  if (!is_hosting() || !props.has("live_code")) return;
  const auto code = static_cast<uint16_t>(std::strtol(props.get("live_code").c_str(), nullptr, 10));
  if (code == live_code_) return;
  ELOG(kInfo, "[VOIP]Client ID = %" PRIu64 ", live code change from %u to %u",
       context_.config.client_id, live_code_, code);
  live_code_ = code;
  call_if_set(context_.callbacks.on_live_code, code);
}

void BypassLive::handle_rtmp_start_live_res(const RecvPacket& packet) {
  if (context_.bypass_live) return;
  const auto answer = packet.parse<RtmpStartLiveRes>();
  if (!answer) return;
  ELOG(kInfo, "[VOIP]rtmp start live res = %d, rtmpserver = %s", answer->code,
       answer->server_addr.c_str());
  if (answer->code == kStarted) {
    context_.bypass_live = true;
    grant_server(answer->server_addr);
    media_.on_bypass_live(true);
  }
  call_if_set(context_.callbacks.on_rtmp_start_result, answer->code);
}

void BypassLive::handle_rtmp_stop_live_res(const RecvPacket& packet) {
  if (!context_.bypass_live) return;
  const auto answer = packet.parse<RtmpStopLiveRes>();
  if (!answer) return;
  ELOG(kInfo, "[VOIP]rtmp stop live res = %d", answer->code);
  context_.bypass_live = false;
  media_.on_bypass_live(false);
  call_if_set(context_.callbacks.on_rtmp_stop_result, answer->code);
}

void BypassLive::handle_login_rtmp_res(const RecvPacket& packet) {
  if (!context_.bypass_live || rtmp_logged_in_) return;
  const auto answer = packet.parse<LoginRtmpRes>();
  if (!answer) return;
  const uint16_t code = answer->code;
  if (code == kLiveLoginOk) {
    rtmp_logged_in_ = true;
    ELOG(kInfo, "[VOIP]login rtmp success, kcp is ok, addr = %s", packet.from.to_string().c_str());
  } else if (code == kLiveLoginFailed) {
    ELOG(kInfo, "[VOIP]login rtmp fails, addr = %s", packet.from.to_string().c_str());
  }
}

void BypassLive::grant_server(const std::string& address) {
  if (!address.empty()) senders_.set_live_server(Net::InetAddress(address));
}

}  // namespace plax
