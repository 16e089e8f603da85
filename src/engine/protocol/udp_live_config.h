#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace oru_live_net {

// What a live session hands to its live client to start a UDP push. The callbacks run on the push
// engine's threads; any may be empty.
struct UDPLiveConfig {
  std::string server;  // "a.b.c.d:port"
  bool has_server = false;
  std::string push_url;
  std::string token;       // Binary.
  int32_t token_type = 0;  // 0: the engine makes the token itself.
  std::string device_id;

  std::function<void(int32_t code)> on_server_disconnect;
  std::function<void(uint64_t client_id, int16_t status, const plax::NetstatInfo&)>
      on_netstat_change;
  std::function<void(uint32_t bitrate, int32_t fps, float resolution_ratio)>
      on_video_send_rate_change;
  std::function<void(uint32_t code)> on_force_key_frame;
  std::function<void(uint32_t code)> on_start_live;  // Also after a restart.
  std::function<void()> on_stop_live;
  std::function<void(uint32_t code)> on_live_code;
};

}  // namespace oru_live_net
