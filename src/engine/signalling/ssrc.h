// How stream ids are built: the server uid that the relay grants at login, the source index from
// bit 5 up, bit 4 for video, and the resolution level (4, 2 or 1; 0 for audio) in the low bits.
#pragma once

#include <cstdint>

#include "engine/protocol/media_types.h"

namespace plax {

inline constexpr uint64_t kEveryMember = ~uint64_t{0};
inline constexpr uint32_t kEveryStream = ~uint32_t{0};

constexpr bool is_video_ssrc(uint32_t ssrc) {
  return (ssrc & 0x10) != 0;
}

constexpr uint32_t resolution_level(uint32_t ssrc) {
  return ssrc & 0xF;
}

constexpr bool are_layers_of_one_source(uint32_t a, uint32_t b) {
  return a >> 4 == b >> 4;
}

// A layer that is not known is taken for the high one.
constexpr uint32_t requested_level(VideoSimulcastRes layer) {
  return ssrc_level(layer) != 0 ? ssrc_level(layer) : ssrc_level(VideoSimulcastRes::kHigh);
}

constexpr uint32_t audio_ssrc(uint32_t svr_uid, uint8_t source_index) {
  return (uint32_t{source_index} << 5 | svr_uid) & ~uint32_t{0x1F};
}

constexpr uint32_t video_ssrc(uint32_t svr_uid, uint8_t source_index, VideoSimulcastRes layer) {
  return uint32_t{source_index} << 5 | svr_uid | 0x10 | requested_level(layer);
}

}  // namespace plax
