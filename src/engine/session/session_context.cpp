#include "engine/session/session_context.h"

#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/super_header.h"

namespace plax {
namespace {

void settle_bypass_live(BypassLiveSettings& live, bool meeting) {
  if (!live.enabled) {
    if (meeting) ELOG(kInfo, "[VOIP]do not support bypass live");
  } else if (!live.rtmp_url.empty()) {
    ELOG(kInfo, "[VOIP]support bypass live, rtmp url: %s , is host = %d", live.rtmp_url.c_str(),
         live.is_host);
  } else if (live.is_host) {
    ELOG(kInfo, "[VOIP]support bypass live, client is host, but rtmp url is empty[error]");
    live.enabled = false;
  } else {
    ELOG(kInfo, "[VOIP]support bypass live, client is not host, rtmp is empty");
  }
  if (!live.enabled) live.record = false;
}

SessionConfig settle(SessionConfig config) {
  ELOG_BOTH(kInfo, "----------------New Session--------------------");
  ELOG(kInfo, "[VOIP]meeting mode %s", config.meeting ? "true" : "false");
  if (config.meeting) config.punching = false;
  if (config.meeting || config.use_socks5) config.tunnel = false;
  settle_bypass_live(config.live, config.meeting);
  return config;
}

std::string listed(const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) text += address + ",";
  return text;
}

void log_relays(const RelaySettings& relays) {
  std::string turn_addrs;
  for (const auto& group : relays.turn_addrs) turn_addrs += listed(group);
  if (relays.use_proxy) ELOG(kInfo, "[VOIP]use proxy");
  ELOG(kInfo, "[VOIP]proxy addrs = %s", listed(relays.proxy_addrs).c_str());
  ELOG(kInfo, "[VOIP]turn addrs = %s", turn_addrs.c_str());
  ELOG(kInfo, "[VOIP]reproxy addrs = %s", listed(relays.reproxy_addrs).c_str());
}

void log_settings(const SessionConfig& c, uint32_t identity) {
  ELOG(kInfo, "[VOIP]version: %d, os: %d, log: %u, identity: %u", kProtocolVersion, c.os_type,
       c.log_level, identity);
  ELOG(kInfo, "[VOIP]mode:%d, type:%d ,net:%d, isp:%d, a_record:%d, v_record:%d, punching:%d",
       static_cast<int>(c.call_mode), c.client_type, static_cast<int>(c.net_type), c.isp,
       c.record.audio, c.record.video, c.punching);
  ELOG(kInfo, "[VOIP]meeting:%d, tunnel:%d, apptype:%d, audio_sample:%d, sys_af:%u", c.meeting,
       c.tunnel, c.app_type, c.audio_sample_index, c.sys_af);
  ELOG(kInfo, "[VOIP]parameter:%d-%d-%d-%d", c.capabilities.audio_codec_list,
       c.capabilities.video_codec_list, c.capabilities.video_size, c.capabilities.screen);
  ELOG(kInfo, "[VOIP]live:%d, host:%d, pos_mode:M-%u, live_record:%d", c.live.enabled,
       c.live.is_host, c.live.pos_mode, c.live.record);
  ELOG(kInfo, "[VOIP]id: %" PRIu64 "_%" PRIu64, c.client_id, c.channel_id);
  ELOG(kDebug, "[VOIP]SessionThread::initialize: Client ID = %" PRIu64 ", Channel ID = %" PRIu64,
       c.client_id, c.channel_id);
  ELOG(kInfo, "[VOIP]CongestionControlMode is %d", c.use_bbr);
  ELOG(kInfo, "[VOIP]Video Jitterbuffer stuck threshold:%u", c.video_stuck_threshold_ms);
  ELOG(kInfo, "[VOIP]server subscribe fallback type:%u", c.server_cc);
  if (c.use_socks5) {
    ELOG(kInfo, "[VOIP]global use socks5 proxy, proxy info: %s_%s_***_%s", c.socks5.address.c_str(),
         c.socks5.user.c_str(), c.socks5.type.c_str());
  }
  log_relays(c.relays);
}

}  // namespace

SessionContext::SessionContext(SessionConfig start_config, SessionCallbacks session_callbacks,
                               const SessionTiming& periods, Net::EventLoop& session_loop)
    : config(settle(std::move(start_config))),
      callbacks(std::move(session_callbacks)),
      timing(periods),
      loop(session_loop),
      identity_ms(now_ms()),
      frame_delays(
          [this](VideoSimulcastRes layer, const qal::VoMSenderDelay& delay, uint32_t size,
                 int64_t gap_ms) {
            call_if_set(callbacks.on_frame_sent, layer, delay, size, static_cast<uint64_t>(gap_ms));
          },
          [this](uint64_t uid, const qal::VoMReceiverDelay& delay, uint32_t size, int64_t gap_ms) {
            call_if_set(callbacks.on_frame_received, uid, delay, size,
                        static_cast<uint64_t>(gap_ms));
          }),
      call_mode(config.call_mode),
      audience(config.audience),
      bypass_live(config.live.enabled),
      encryption_{0, config.keys.default_media_key} {
  log_settings(config, static_cast<uint32_t>(identity_ms));
}

QosStrategy SessionContext::strategy() const {
  const std::lock_guard lock(mutex_);
  return strategy_;
}

uint32_t SessionContext::arq_mode() const {
  const std::lock_guard lock(mutex_);
  return arq_mode_;
}

void SessionContext::set_qos_params(const QosStrategy& strategy, uint32_t arq_mode) {
  const std::lock_guard lock(mutex_);
  strategy_ = strategy;
  arq_mode_ = arq_mode;
  qos_params_ready_ = true;
}

bool SessionContext::qos_params_ready() const {
  const std::lock_guard lock(mutex_);
  return qos_params_ready_;
}

MediaEncryption SessionContext::encryption() const {
  const std::lock_guard lock(mutex_);
  return encryption_;
}

void SessionContext::set_encryption(MediaEncryption encryption) {
  const std::lock_guard lock(mutex_);
  encryption_ = std::move(encryption);
}

int SessionContext::period_ms(SessionTiming::Period period, const char* log_name) const {
  const int level = strategy().i_timerAdjustLevel;
  ELOG_SINK(kInfo, "[VOIP LowEnergy] in %s, low_energy.i_timerAdjustLevel = %d", log_name, level);
  return level == 0 ? period.low_energy_ms : period.normal_ms;
}

void SessionContext::post(Net::EventLoop::Task task) {
  loop.post([this, task = std::move(task)] {
    if (!logouting) task();
  });
}

void SessionContext::report_initial_net_state(uint64_t uid) const {
  NetstatInfo assumed;
  assumed.push_rtt_ms = 50;
  call_if_set(callbacks.on_netstat_change, uid, int16_t{1}, assumed);
}

}  // namespace plax
