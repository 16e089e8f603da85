// Cuts an encoded frame into the media units of the live protocol: for each fragment a media
// header, the extension that describes the frame, and the fragment itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace PLAX_UDP_LIVE {

inline constexpr size_t kMaxFragmentBytes = 1300;
// A video frame goes out in at least this many packets while they stay under the largest size.
inline constexpr size_t kMinVideoFragments = 6;

struct MediaUnitParts {
  plax::Bytes head;
  plax::Bytes extension;
  plax::ByteView fragment;  // Into the payload given.
};

// The audio payload: a tag byte, 0x01, then the AAC frame as given. Servers read the tag as
// "AAC at 44.1 kHz"; it is 0xAF for every real sample rate, and so it stays.
plax::Bytes audio_payload(plax::ByteView aac_frame, float sample_rate_hz);

// The fragment size for a video frame; a frame of under 6 bytes goes as one fragment.
size_t video_fragment_size(size_t frame_bytes);

// `counter` is the medium's media_seq, incremented before each use. Timestamps are the low 32 bits
// of the frame's wall-clock ms.
std::vector<MediaUnitParts> packetize_audio(plax::ByteView payload, uint32_t timestamp,
                                            uint16_t& counter);
std::vector<MediaUnitParts> packetize_video(plax::ByteView frame, uint32_t timestamp, bool key,
                                            uint16_t width, uint16_t height, uint16_t& counter);

}  // namespace PLAX_UDP_LIVE
