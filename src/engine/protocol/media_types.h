// How the engine tells its kinds of media apart.
#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>

namespace plax {

// Each kind has its own sequence numbers and its own loss recovery.
enum class MediaKind : uint8_t { kAudio = 0, kVideo = 1, kKeyVideo = 2 };

// What an outgoing packet is, for the pacer's queues.
enum class MediaType : uint8_t {
  kAudio = 0,
  kVideo = 1,
  kKeyVideo = 2,
  kAudioRtx = 4,
  kVideoRtx = 5,
  kNack = 6,
};

// The low four bits of a video SSRC name its simulcast layer.
constexpr VideoSimulcastRes ssrc_to_stream_index(uint32_t ssrc) {
  switch (ssrc & 0xF) {
    case 4:
      return VideoSimulcastRes::kHigh;
    case 2:
      return VideoSimulcastRes::kMid;
    case 1:
      return VideoSimulcastRes::kLow;
    default:
      return VideoSimulcastRes::kUnknown;
  }
}

// The inverse; 0 for an unknown layer.
constexpr uint32_t ssrc_level(VideoSimulcastRes layer) {
  switch (layer) {
    case VideoSimulcastRes::kHigh:
      return 4;
    case VideoSimulcastRes::kMid:
      return 2;
    case VideoSimulcastRes::kLow:
      return 1;
    default:
      return 0;
  }
}

struct VoVideoProfileWithSSRC {
  qal::VoVideoProfile profile;
  uint32_t ssrc = 0;

  bool operator==(const VoVideoProfileWithSSRC&) const = default;
};

}  // namespace plax
