#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <string>

namespace plax {

// Where a UDP live push goes, and how it proves itself there.
struct LivePushSettings {
  std::string url;
  std::string udp_live_server = "127.0.0.1:8080";
  bool use_given_server = false;  // Otherwise the default or the test host.
  bool production_server = true;
  std::string default_host;
  std::string test_host;
  std::string public_key;  // PEM. This and the check text are never logged.
  std::string check_text;
};

// The start record of an engine session, a call or a live push. Fields that the exported
// configuration has too are described there.
struct SessionConfig {
  std::string log_name = "pello";
  std::string log_dir;
  uint32_t log_level = 0;

  uint64_t client_id = 0;
  uint64_t channel_id = 0;
  std::string token = " ";
  uint16_t login_value = 0;
  uint16_t client_type = 2;
  int16_t app_type = 0;
  uint32_t sdkver = 0;
  uint32_t server_cc = 2;

  CallMode call_mode = CallMode::kAudio;
  bool meeting = false;
  bool audience = false;

  RelaySettings relays;
  ServiceKeys keys;
  bool punching = false;
  bool tunnel = false;
  bool use_socks5 = false;
  Socks5ProxyInfo socks5;
  NetType net_type = NetType::k3G;
  uint16_t isp = 1;
  uint16_t os_type = 0;
  uint32_t sys_af = 1;

  MediaCapabilities capabilities;
  RateSettings rates;
  ServerRecordSettings record;
  BypassLiveSettings live;

  bool use_bbr = true;
  bool no_arq = false;
  bool av_sync = true;
  bool media_off = false;
  bool audio_loopback = false;
  bool video_loopback = false;
  uint8_t source_index = 0;
  uint16_t audio_sample_index = 8;
  uint32_t video_stuck_threshold_ms = 300;
  // For diagnosis: every frame and audio packet that we send is also written to files there.
  // Empty: off.
  std::string stream_dump_dir;

  // The session is a live push: it speaks no relay command, sends no FEC, and its packets have no
  // session header.
  bool is_live_push = false;
  LivePushSettings push;
};

SessionConfig make_session_config(const qal::VoMediaEngineConfig& engine);

}  // namespace plax
