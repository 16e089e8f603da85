#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/video/video_frame.h"

namespace plax {

// What the synchroniser asks the audio side about a member. Either may be empty.
struct AudioPlayoutQueries {
  // The time stamp being played, in ms; only its low 32 bits count. 0 when unknown.
  std::function<int64_t(uint64_t uid)> timestamp_ms{};
  // True while the audio buffer holds a playout delay of its own.
  std::function<bool(uint64_t uid)> holds_delay{};
};

// Keeps a member's video in step with their audio by changing how long frames are shown. The audio
// is never touched. Not thread-safe.
class AVSynchronizer {
 public:
  // `audio` must outlive it.
  AVSynchronizer(uint64_t uid, const AudioPlayoutQueries& audio) : uid_(uid), audio_(audio) {}

  // The interval to use in place of `interval_ms`; `frame` is null on a tick without one. Nothing
  // is corrected in the first five seconds, while both buffers settle.
  int64_t sync(const UnpackedVideoFrame* frame, int64_t interval_ms, int64_t now_ms);

  // Since the previous call.
  VideoRecvStatInfo take_statistics();

 private:
  // A run of steps in one direction, given up when it does not bring the streams together.
  struct Correction {
    bool accelerates;
    int64_t start_ms;
    bool failed = false;
  };

  std::optional<uint32_t> moving_audio_timestamp();
  int64_t correct(int64_t video_lag_ms, int64_t interval_ms, int64_t now_ms);
  void note_state(bool in_sync, int64_t now_ms);

  uint64_t uid_;
  const AudioPlayoutQueries& audio_;

  std::optional<int64_t> first_call_ms_;
  uint32_t last_audio_timestamp_ = 0;
  int64_t audio_repeats_ = 0;
  bool unrelated_ = false;
  std::optional<Correction> correction_;
  std::optional<int64_t> out_of_sync_since_ms_;
  VideoRecvStatInfo statistics_;
};

}  // namespace plax
