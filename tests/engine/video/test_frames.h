/*
 * Builds the frames that the video tests feed in, all from one member and one stream, with the
 * header already wrapped around the body.
 */
#pragma once

#include "engine/video/video_frame.h"

namespace plax::test {

inline constexpr uint64_t kUid = 77;
inline constexpr uint32_t kSsrc = 0xF0000004;

inline UnpackedVideoFrame video_frame(uint64_t id, uint64_t timestamp_ms, int64_t recv_ms,
                                      bool key = false, uint8_t gop_index = 0,
                                      bool reset_toggle = false) {
  UnpackedVideoFrame frame;
  frame.uid = kUid;
  frame.ssrc = kSsrc;
  frame.frame_id = id;
  frame.peer_protocol_version = 54;
  frame.recv_ms = recv_ms;
  frame.kind = frame.head.frame_type = key ? VideoFrameType::kKey : VideoFrameType::kDelta;
  frame.head.timestamp_ms = timestamp_ms;
  frame.head.gop_index = gop_index;
  frame.head.reset_toggle = reset_toggle;
  // The body repeats the low byte of the id, so a test can tell whose payload it got; key frames
  // are ten times larger.
  frame.payload = frame.head.wrap(Bytes(key ? 2000 : 200, static_cast<uint8_t>(id)));
  return frame;
}

}  // namespace plax::test
