// The records that pass between the audio client and the engine.
#pragma once

#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "plax/engine_types.hpp"

namespace plax {

// The values are those of the engine's configuration. With any other, receivers play silence.
enum class JitterType : uint32_t { kPjsip = 1, kWebrtc = 2 };

// Stalls shorter than these are not reported.
struct StuckThresholds {
  int audio_stuck_20ms_thd = 80;  // for streams of 20 ms frames
  int audio_stuck_60ms_thd = 120;
};

// An audio packet as the session delivers it.
struct IncomingAudio {
  ByteView packet;  // head and payload
  uint32_t packet_id = 0;
  // How many frames late a repair of this stream may arrive; up to 5 become a minimum delay.
  int frame_delay_hint = 0;
  bool retransmitted = false;
  bool redundant = false;
};

// A packet that a receiver has accepted; the codes are those of its head.
struct AcceptedAudio {
  uint64_t uid;
  uint32_t packet_id;
  size_t packet_bytes;
  uint32_t frame_type;
  uint32_t codec_type;
  uint32_t sample_rate_index;
  uint16_t level;
};

// The totals of the receivers that have left the call.
struct AudioStreamStatInfo {
  uint32_t packets_received = 0;
  AudioRecvStatInfo::Expand expand;
};

using AudioPacketObserver = std::function<void(const AcceptedAudio&)>;
using EncodedFrameObserver = std::function<void(int frame_ms, size_t encoded_bytes)>;
// Takes a finished packet, head included.
using AudioPacketSink = std::function<void(ByteView packet)>;

}  // namespace plax
