#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "engine/congestion/packet_queue.h"

namespace plax {

// How the upstream network is doing.
enum class NetGrade : int16_t { kNoVideo = -1, kGood = 0, kMedium = 1, kBad = 2 };

// Everything that a QosEncapLayer tells or asks its session. Empty ones are skipped.
//
// A callback runs on the thread whose call caused it, just before that call returns and without
// the layer's lock, so it may call the layer. `frame_jump` alone should not: it runs under a lock
// of its own, and may run on the pacer's thread.
struct QosCallbacks {
  // The audio encoder.
  std::function<void(uint32_t hz)> audio_sample_rate;
  std::function<void(uint32_t ms)> audio_packet_length;
  std::function<void(uint32_t kbps)> audio_codec_rate;

  // The video encoders. `ratio` scales the published width and height.
  std::function<void(uint32_t kbps, int32_t fps, float ratio, VideoSimulcastRes)> codec_setting;
  // Skip frames: all (interval 1), all but one in `interval`, or just the next (0). The layer is
  // kUnknown when no stream in particular is meant.
  std::function<void(bool enable, uint32_t interval, VideoSimulcastRes)> frame_jump;
  // Receivers are about to switch to this stream, and need a key frame.
  std::function<void(VideoSimulcastRes)> stream_switch;
  // A key frame of the stream was given up before all of it was sent: its receivers need another.
  std::function<void(VideoSimulcastRes)> key_frame_lost;

  // The session.
  std::function<void(uint32_t fps, uint32_t ssrc)> frame_rate;
  // The high stream was stopped for a weak uplink, or resumed. The two come in this order.
  std::function<void(uint32_t low_ssrc, uint32_t high_ssrc, bool stopped)> high_stream_state;
  std::function<void(VideoSimulcastRes, bool paused)> stream_pause;
  // Even at its lowest frame rate, the stream's bitrate is too small for its resolution.
  std::function<void(uint32_t ssrc)> stream_adapted;
  std::function<void(uint64_t client_id, NetGrade)> network_state;

  // Sees every Command::kRtx datagram as it leaves.
  std::function<void(ByteView datagram)> padding_handler;
  // These three go to the pacer as they are: see PacedSender::Hooks.
  std::function<bool(PacedPacket&)> get_padding_packet;
  std::function<void(VideoSimulcastRes, uint64_t capture_timestamp)> video_enqueued_hook;
  std::function<void(VideoSimulcastRes, uint64_t capture_timestamp)> video_sent_hook;
};

}  // namespace plax
