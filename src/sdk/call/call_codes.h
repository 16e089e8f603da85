// Small rules of a call's set-up that keep no state.
#pragma once

#include <plax/engine_types.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace plax {

// Audio codec ids, as the engine's codec type and the decimal codec lists carry them.
inline constexpr int kAudioCodecOpus = 4;
// A codec list as decimal digits, the preferred first: Opus, then iLBC, then G.711 A-law. The
// engine reads the list; the call passes it through.
inline constexpr int kDefaultAudioCodecList = 452;

// The client type of a desktop client, which the reports call "PC".
inline constexpr int kClientTypePc = 4;

// The codec that two decimal codec lists (452 prefers 4, then 5, then 2) agree on: the one whose
// positions in both are best, the lower id on a tie; 0 when they share none or one is 0. The peer
// reaches the same result from the same two lists.
inline int NegotiateAudioCodec(uint16_t own_list, uint16_t peer_list) {
  if (own_list == 0 || peer_list == 0) return 0;
  const auto priorities = [](uint16_t list) {
    std::array<int, 10> priority{};
    const std::string digits = std::to_string(list);
    for (size_t k = 0; k < digits.size(); ++k) priority[digits[k] - '0'] = 255 - int(k);
    return priority;
  };
  const auto own = priorities(own_list);
  const auto peer = priorities(peer_list);
  int best = 0;
  int best_score = 0;
  for (int id = 0; id < 10; ++id) {
    if (own[id] == 0 || peer[id] == 0) continue;
    const int score = own[id] + peer[id];
    if (score > best_score) {
      best = id;
      best_score = score;
    }
  }
  return best;
}

// The "device" of the reports.
inline std::string GetClientTypeName(int client_type) {
  switch (client_type) {
    case 1:
      return "PC_AOS";
    case 2:
      return "PC_iOS";
    case 3:
      return "PC_Webrtc";
    case 4:
      return "PC";
    case 5:
      return "PC_Webagent";
    case 6:
      return "PC_iTV";
    case 7:
      return "PC_embed";
    case 8:
      return "PC_unity";
    default:
      return "PC_unknown";
  }
}

struct AudioEncodeParam {
  int sample_rate_index = 8;
  int frame_size_code = 3;
  int quality_mode = 1;
  int bitrate_kbps = 32;
  // What the engine's audio rate control starts from.
  int min_kbps = 15;
  int rtt_base_ms = 700;
  int rtt_default_ms = 300;

  bool operator==(const AudioEncodeParam&) const = default;
};

// For the negotiated codec, the audio mode of the call and the peer's network type.
inline AudioEncodeParam ChooseAudioEncodeParam(int codec_type, int audio_mode,
                                               NetType peer_net_type, bool live_60ms) {
  AudioEncodeParam param;
  const bool hd = audio_mode == 0 || audio_mode == 2 || audio_mode == 3;
  if (codec_type == kAudioCodecOpus && hd) {
    param = {.sample_rate_index = 3, .frame_size_code = live_60ms ? 3 : 1, .quality_mode = 0};
  } else if (codec_type == kAudioCodecOpus) {
    param = {.sample_rate_index = 8, .frame_size_code = 3, .quality_mode = 1};
  } else {
    param = {.sample_rate_index = 11, .frame_size_code = 3, .quality_mode = 2};
  }
  struct NetworkRates {
    int bitrate_kbps, min_kbps, rtt_base_ms, rtt_default_ms;
  };
  const NetworkRates rates = peer_net_type == NetType::k3G   ? NetworkRates{25, 13, 800, 300}
                             : peer_net_type == NetType::k2G ? NetworkRates{16, 10, 900, 400}
                             : peer_net_type == NetType::k4G ? NetworkRates{25, 13, 800, 300}
                                                             : NetworkRates{32, 15, 700, 300};
  param.bitrate_kbps = rates.bitrate_kbps;
  param.min_kbps = rates.min_kbps;
  param.rtt_base_ms = rates.rtt_base_ms;
  param.rtt_default_ms = rates.rtt_default_ms;
  if (param.sample_rate_index == 3) {  // 48 kHz
    param.bitrate_kbps = audio_mode == 3 ? 64 : 48;
    param.min_kbps = audio_mode == 3 ? 36 : 32;
  }
  return param;
}

// Of the smoothed round trip, which spaces the key frames that peers may ask for.
class KeyFrameThrottle {
 public:
  static constexpr int64_t kMinIntervalMs = 200;

  // True when a key frame may be forced now. `rtt_ms` is -1 when unknown.
  bool Allow(int64_t now_ms, int rtt_ms) {
    if (smoothed_rtt_ms_ != -1 && rtt_ms >= smoothed_rtt_ms_) {
      rtt_ms = static_cast<int>((1 - kSmoothing) * smoothed_rtt_ms_ + kSmoothing * rtt_ms);
    }
    smoothed_rtt_ms_ = rtt_ms;
    if (now_ms - last_forced_ms_ <= rtt_ms || now_ms - last_forced_ms_ <= kMinIntervalMs) {
      return false;
    }
    last_forced_ms_ = now_ms;
    return true;
  }
  int smoothed_rtt_ms() const { return smoothed_rtt_ms_; }

 private:
  static constexpr double kSmoothing = 0.1;
  int smoothed_rtt_ms_ = -1;
  int64_t last_forced_ms_ = 0;
};

}  // namespace plax
