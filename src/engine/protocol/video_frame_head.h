#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace plax {

enum class VideoFrameType : uint8_t { kUnknown = 0, kKey = 1, kDelta = 2 };

// What the sender puts in front of each H.264 access unit. The long form is
//
//   u32 head size, u64 timestamp, u16 width, u16 height, u8 gop_index, u8 frame_type, u8 0,
//   u8 rotation, u32 with reset_toggle in bit 0
//
// and the short form of old peers: u32 payload size, u64 timestamp, u32 width, u32 height.
struct VideoFrameHead {
  // Media encryption leaves this much in clear.
  static constexpr size_t kSize = 24;
  static constexpr size_t kShortSize = 20;

  // Nothing when the frame is under 24 bytes or has no room for a payload.
  static std::optional<VideoFrameHead> parse(ByteView frame);
  // The short form does not state the frame type, so it is taken from the first NAL unit.
  static std::optional<VideoFrameHead> parse_short(ByteView frame);

  // The head followed by the payload.
  Bytes wrap(ByteView payload) const;
  Bytes wrap_short(ByteView payload) const;

  bool is_key() const { return frame_type == VideoFrameType::kKey; }
  bool operator==(const VideoFrameHead&) const = default;

  uint32_t payload_offset = kSize;  // As parsed; writing ignores it.
  uint64_t timestamp_ms = 0;        // Capture time, from the start of the sender's call.
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t gop_index = 0;  // Goes up at every key frame.
  VideoFrameType frame_type = VideoFrameType::kUnknown;
  uint8_t rotation = 0;       // Quarter turns clockwise.
  bool reset_toggle = false;  // Flips when the sender restarts its stream.
};

}  // namespace plax
