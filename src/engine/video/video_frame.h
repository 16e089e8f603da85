#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "engine/protocol/video_frame_head.h"

namespace plax {

// One reassembled frame, as the receive path hands it to the jitter buffer.
struct ReceivedVideoFrame {
  uint64_t uid = 0;
  uint32_t ssrc = 0;
  uint64_t frame_id = 0;
  // By the command that carried it. Whether it restarts decoding is for its head to say.
  VideoFrameType kind = VideoFrameType::kDelta;
  bool retransmitted = false;  // at least one of its packets was
  Bytes payload{};             // the head and the encoded picture
  uint32_t peer_protocol_version = 0;
};

// A frame inside the jitter buffer, and on its way out.
struct UnpackedVideoFrame : ReceivedVideoFrame {
  VideoFrameHead head{};
  int64_t recv_ms = 0;

  bool is_key() const { return head.is_key(); }
};

// The signed distance between two media time stamps, right across a wrap of their low 32 bits.
constexpr int64_t timestamp_difference(uint64_t later, uint64_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

}  // namespace plax
