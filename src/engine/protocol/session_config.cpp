/*
 * Builds the start record of a call by copying the exported engine configuration field by field.
 * The result is never a live push: that flag is cleared and the push settings keep their defaults.
 */
#include "engine/protocol/session_config.h"

namespace plax {

SessionConfig make_session_config(const qal::VoMediaEngineConfig& engine) {
  // Designated initializers must follow the order in which SessionConfig declares its fields. A
  // field left out compiles and silently keeps its default, as stream_dump_dir does here, so a new
  // setting has to be added to this list as well. An empty token is replaced by a single space,
  // the record's own default.
  return {
      .log_name = engine.log_name,
      .log_dir = engine.log_dir,
      .log_level = engine.log_level,
      .client_id = engine.client_id,
      .channel_id = engine.channel_id,
      .token = engine.token.empty() ? " " : engine.token,
      .login_value = engine.login_value,
      .client_type = engine.client_type,
      .app_type = engine.app_type,
      .sdkver = engine.sdkver,
      .server_cc = engine.server_cc,
      .call_mode = engine.call_mode,
      .meeting = engine.meeting,
      .audience = engine.audience,
      .relays = engine.relays,
      .keys = engine.keys,
      .punching = engine.punching,
      .tunnel = engine.tunnel,
      .use_socks5 = engine.use_socks5,
      .socks5 = engine.socks5,
      .net_type = engine.net_type,
      .isp = engine.isp,
      .os_type = engine.os_type,
      .sys_af = engine.sys_af,
      .capabilities = engine.capabilities,
      .rates = engine.rates,
      .record = engine.record,
      .live = engine.live,
      .use_bbr = engine.use_bbr,
      .no_arq = engine.no_arq,
      .av_sync = engine.av_sync,
      .media_off = engine.media_off,
      .audio_loopback = engine.audio_loopback,
      .video_loopback = engine.video_loopback,
      .source_index = engine.source_index,
      .audio_sample_index = engine.audio_sample_index,
      .video_stuck_threshold_ms = engine.video_stuck_threshold_ms,
      .is_live_push = false,
      .push = {},
  };
}

}  // namespace plax
