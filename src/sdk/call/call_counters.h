// What a call counts between two statistics cycles, and over its whole life. The media threads add
// without a lock and the statistics cycle takes; a count may land in the next period.
#pragma once

#include <plax/engine_types.hpp>

#include <array>
#include <atomic>
#include <cstdint>

#include "media/codec/video/resolution_class.h"

namespace plax {

struct LayerCounters {
  std::atomic<int> frames_sent = 0;
  std::atomic<int> frames_skipped = 0;  // By the encoder.
  std::atomic<int64_t> bits_sent = 0;
  std::atomic<int> last_width = 0;
  std::atomic<int> last_height = 0;
};

// What the receivers of the members that have left add, for the call's summary.
struct VideoReceiveTotals {
  // The share of the frames that the jitter buffers completed but that never became a picture.
  double freeze_percent() const {
    return received > decoded ? static_cast<double>(received - decoded) * 100 / received : 0;
  }

  int64_t received = 0;  // Frames that the jitter buffers completed.
  int64_t output = 0;
  int64_t cleared = 0;
  int64_t key_frame_requests = 0;
  int64_t own_count = 0;
  int64_t decoded = 0;
};

struct AudioReceiveTotals {
  // The share of the played frames that had nothing to play.
  double freeze_percent() const {
    return frames > 0 ? static_cast<double>(gap_frames) * 100 / frames : 0;
  }

  int64_t packets = 0;
  int64_t frames = 0;  // gap, normal and concealed
  int64_t gap_frames = 0;
  uint32_t worst_expand_percent = 0;
};

struct CallMediaTotals {
  // Per period.
  std::array<LayerCounters, 3> layers;
  std::atomic<int> captured_frames = 0;
  std::atomic<int> capture_width = 0;
  std::atomic<int> capture_height = 0;
  std::atomic<int> refused_frames = 0;
  std::atomic<int> audio_frames = 0;
  std::atomic<int64_t> audio_bytes = 0;

  // For the whole call.
  std::atomic<int64_t> video_frames_sent = 0;
  std::atomic<int64_t> audio_packets_sent = 0;
  std::atomic<int64_t> key_frame_requests_received = 0;

  void ClearPeriod() {
    for (auto& layer : layers) {
      layer.frames_sent = 0;
      layer.frames_skipped = 0;
      layer.bits_sent = 0;
    }
    captured_frames = 0;
    refused_frames = 0;
    audio_frames = 0;
    audio_bytes = 0;
  }
};

}  // namespace plax
