// What a QosEncapLayer hands back to its session.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "engine/protocol/super_header.h"

namespace plax {

// The outcome of one delay feedback, for the session's NetstatInfo.
struct RateReport {
  struct Bbr {
    int32_t rtt_ms = 0;  // for the members' transmissions and the jitter buffers
    int32_t min_rtt_ms = 0;
    int32_t bandwidth_kbps = 0;
    int32_t send_buffer_ms = 0;
  };

  struct Gcc {
    int32_t net_delay_ms = 0;
    int32_t threshold_ms = 0;
    int32_t trendline = 0;
  };

  int32_t target_kbps = 0;  // 0 while pacing is off
  // That of the call's controller.
  std::optional<Bbr> bbr;
  std::optional<Gcc> gcc;
};

// A delay feedback that is due, to be sent back at once.
template <typename Body>
struct FeedbackMessage {
  SUPER_HEADER header;
  Body body;
};

// Packets that arrived behind a newer one, since the session began.
struct LateArrivals {
  uint32_t distance = 0;  // in sequence numbers, summed
  uint32_t count = 0;
};

// Byte counts run from the start; "period" means since the last record was taken.
struct QosStatistics {
  struct Stream {
    uint64_t sent_bytes = 0;      // starts again when the stream is published again
    uint32_t dropped_frames = 0;  // in the period, for overshooting the rate
    bool long_jump = false;
    int32_t encode_usage_percent = 0;
    bool resolution_adapted = false;  // held down because the encoder cannot keep up
    uint16_t downstream_limit_kbps = 0;
  };

  std::map<uint32_t, Stream> streams;  // by SSRC
  uint64_t sent_audio_bytes = 0;
  uint64_t sent_rtx_bytes = 0;  // all of Command::kRtx
  // Means of the period.
  int32_t video_queue_delay_ms = 0;
  int32_t audio_queue_delay_ms = 0;
  int32_t jitter_ms = 0;
  int32_t av_timestamp_gap_ms = 0;  // the period's last
  int32_t audio_red_level = 0;
  int32_t audio_fec_level = 0;
  bool is_turn_off_bigstream = false;
};

}  // namespace plax
