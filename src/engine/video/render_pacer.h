#pragma once

#include <cstdint>
#include <deque>

#include "engine/video/av_synchronizer.h"
#include "engine/video/frame_timing.h"
#include "engine/video/video_jitter.h"

namespace plax {

// Decides when the next frame may be read, by combining the wishes of the jitter estimate, of
// audio/video synchronisation and of the low-delay rule for current peers. Not thread-safe.
class RenderPacer {
 public:
  RenderPacer(uint64_t uid, uint32_t os_type, AudioPlayoutQueries audio);

  // Starts over for a new stream, with synchronisation on. What was learned of the link stays.
  void reset();

  void enable_av_sync(bool enabled) { av_sync_enabled_ = enabled; }
  void set_audio_frame_ms(int frame_ms);
  void set_peer_protocol_version(uint32_t version);
  void set_arq_delay(int64_t delay_ms) { jitter_.set_arq_delay(delay_ms); }
  void set_rtt(int64_t rtt_ms) { timing_.set_rtt(rtt_ms); }

  void on_input_frame(const UnpackedVideoFrame& frame);
  // Never before the first frame is input.
  bool due(int64_t now_ms) const { return next_read_ms_ && now_ms >= *next_read_ms_; }
  // Whether a frame has been input since the last reset.
  bool started() const { return next_read_ms_.has_value(); }
  // When `due` next holds; nothing before the first frame.
  std::optional<int64_t> next_read_ms() const { return next_read_ms_; }
  // After every attempt to read; `frame` is null when it failed.
  void on_read(const UnpackedVideoFrame* frame, int64_t now_us);

  VideoRecvStatInfo take_sync_statistics() { return synchronizer_->take_statistics(); }

 private:
  static constexpr int kShortAudioFrameMs = 20;
  static constexpr uint32_t kCurrentProtocolVersion = 54;

  int64_t apply_timing_delay(int64_t interval_ms);
  int64_t hurry_backlog(int64_t interval_ms, bool frame_was_read) const;

  const uint64_t uid_;
  const AudioPlayoutQueries audio_;
  VideoJitter jitter_;
  PLAX::VCMTiming timing_;
  std::optional<AVSynchronizer> synchronizer_;

  bool av_sync_enabled_ = true;
  int audio_frame_ms_ = kShortAudioFrameMs;
  uint32_t peer_protocol_version_ = kCurrentProtocolVersion;
  std::optional<int64_t> next_read_ms_;
  int64_t last_buffer_delay_ms_ = 0;
  std::deque<int64_t> recent_intervals_ms_;
};

}  // namespace plax
