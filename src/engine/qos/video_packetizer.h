#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "engine/qos/video_redundancy.h"

namespace plax {

class VideoTransmission;

// An encoded frame, with its head and already encrypted, on its way to the network.
struct OutgoingVideoFrame {
  ByteView bytes;
  uint32_t ssrc = 0;
  bool key = false;
  uint32_t frame_num = 0;
  uint64_t time_tag = 0;

  size_t packet_count(size_t packet_size) const {
    return (bytes.size() + packet_size - 1) / packet_size;
  }
};

// Cuts the frame into packets behind a VIDEO_PACKET_HEADER and sends them, changing the FEC code
// where `plan` says. The frame must make no more than 65535 packets.
void send_video_frame(const OutgoingVideoFrame& frame, size_t packet_size,
                      std::span<const FecCodeChange> plan, VideoTransmission& transmission);

}  // namespace plax
