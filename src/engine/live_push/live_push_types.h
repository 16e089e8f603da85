// The records that pass between a live session, its live client and the push engine.
#pragma once

#include <plax/engine_types.hpp>

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>

#include "base/bytes.h"

namespace plax {

// One encoded AAC frame, without its ADTS header.
struct LiveAudioFrame {
  uint32_t sample_rate = 0;  // Hz
  uint32_t duration_ms = 0;
  int64_t timestamp_ms = 0;  // Wall clock.
  Bytes data;
};

enum class LiveFrameType : uint32_t { kKey = 1, kDelta = 2 };

// One encoded H.264 frame in Annex B form.
struct LiveVideoFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t timestamp_ms = 0;  // Wall clock.
  LiveFrameType frame_type = LiveFrameType::kKey;
  Bytes data;
};

// What a push did since the previous snapshot. Rates in kbit/s, delays in ms, ratios in percent.
struct LivePushStats {
  int32_t video_total_pkts = 0;
  int32_t video_arq_pkts = 0;
  int32_t video_max_respond_pkts = 0;
  int32_t audio_total_pkts = 0;
  int32_t audio_arq_pkts = 0;
  int32_t audio_max_respond_pkts = 0;
  double loss_rate = 0;
  double audio_redundancy_rate = 0;
  double video_redundancy_rate = 0;
  int32_t audio_queuing_delay = 0;
  int32_t video_queuing_delay = 0;
  int32_t audio_send_bitrate = 0;
  int32_t video_send_bitrate = 0;
  int32_t padding_bitrate = 0;
  int32_t audio_setting_bitrate = 0;
  int32_t video_setting_bitrate = 0;
  int32_t video_encode_bitrate = 0;
  int32_t audio_encode_bitrate = 0;
  int32_t probe_bandwidth = 0;
  double bandwidth_utilization_ratio = 0;
  int32_t max_rtt = 0;
  int32_t avg_rtt = 0;
};

// The statistics' ratios and rates keep three decimals, rounded as printed, whatever the locale.
inline double round_to_3_decimals(double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  double rounded = 0;
  std::from_chars(text, written.ptr, rounded);
  return rounded;
}

// Result codes that a push reports.
namespace live_code {
inline constexpr int kConnected = 200;
inline constexpr int kLoginTimeout = 404;
inline constexpr int kDisconnected = 405;  // The server was lost, or the push was stopped.
}  // namespace live_code

// How the push engine reaches its owner. Each may be empty, and each runs on an engine thread.
struct LivePushCallbacks {
  std::function<void(int32_t code)> on_server_disconnect;  // 405 after 10 s of silence
  std::function<void(uint64_t client_id, int16_t level, const NetstatInfo&)> on_netstat_change;
  std::function<void(uint32_t video_kbps, int32_t fps, float resolution_ratio)>
      on_video_send_rate_change;
  std::function<void(uint32_t reason)> on_force_key_frame;
  std::function<void(int32_t code)> on_login_result;  // 200, 404 or a refusal, 501 to 508
  std::function<void(uint16_t code)> on_live_code;    // 405 for every stop
  std::function<void()> on_stop_live;                 // after a stop, once nothing is sent
  std::function<void()> on_server_stop_notice;
};

}  // namespace plax
