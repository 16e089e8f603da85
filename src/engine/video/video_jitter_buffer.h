#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "engine/video/frame_queue.h"
#include "engine/video/playback_monitor.h"
#include "engine/video/render_pacer.h"

namespace plax {

// Any of these may be empty.
struct VideoJitterCallbacks {
  using FrameCallback = std::function<void(const UnpackedVideoFrame& frame)>;

  // These run under the buffer's lock and must not call it.
  FrameCallback on_receive_notice{};
  std::function<void(const std::string& text, uint64_t uid)> send_app_data{};  // key-frame requests
  AudioPlayoutQueries audio{};

  // These run inside `get_frame`, without the lock.
  FrameCallback on_output_notice{};  // just before `on_frame`
  FrameCallback on_frame{};
  std::function<void(uint32_t mean_ms)> on_buffer_delay{};  // every two seconds of playback
};

struct VideoJitterConfig {
  uint64_t uid = 0;
  uint32_t ssrc = 0;                // until a frame says otherwise
  uint32_t stuck_threshold_ms = 0;  // a gap this long is a high-level stall
  bool slow_key_requests = false;
  bool low_latency = false;  // room for 2 frames, not 150: for calls without retransmission
};

// The receive buffer of one member's video. Whole frames go in, in any order; they come out in
// order, decodable, evenly paced and in step with the member's audio. Thread-safe.
class PlaxVideoJitterBuffer2 {
 public:
  PlaxVideoJitterBuffer2(const VideoJitterConfig& config, VideoJitterCallbacks callbacks,
                         uint32_t os_type = 0, Clock clock = now_us);

  // A frame with a bad head is counted and dropped.
  void input_packet(ReceivedVideoFrame frame);
  // The output tick, for one thread to call every 10 ms. Delivers at most one frame.
  void get_frame();
  // When a tick next has work: once frames come, when the next frame may be read or the next
  // key-frame request is due, whichever is first, and `paced` is set; before that, when the next
  // key-frame request is due while one is wanted; never while the buffer is off or has had
  // neither. Only a frame, a key-frame request or a reset brings the work forward; a tick before
  // it does nothing.
  struct Work {
    int64_t due_ms = 0;
    bool paced = false;  // Frames have come since the last reset.
  };
  std::optional<Work> next_work() const;

  // Forgets the stream and its counters. It also turns the buffer and synchronisation on.
  void reset();
  // While off, frames are ignored. Turning it on again resets.
  void enable(bool enabled);
  // Asks for key frames until one, or the next frame in order, arrives.
  void mark_key_frame_request();
  // For each fragment of a key frame under assembly: while one newer than the last frame shown
  // still gets fragments, a silence does not ask for another.
  void note_key_fragment(uint64_t frame_id);

  // With retransmission, a gap is given a second to fill before a key frame is asked for.
  void set_nack_enabled(bool enabled);
  void enable_av_sync(bool enabled);
  // The queue's capacity in frames, until the next reset.
  void set_threshold(uint16_t frames);
  void set_arq_jitter_delay(int64_t delay_ms);
  void set_rtt(int64_t rtt_ms);
  void audio_frame_size(int frame_ms);

  // Nothing until decoding has started.
  std::optional<uint64_t> get_newest_frame_id() const;
  // Restarts the interval extremes.
  VideoJitterStatInfo stuck_report();
  // Synchronisation since the previous call.
  VideoRecvStatInfo get_statistics();

 private:
  // What a reset replaces.
  struct Stream {
    Stream(const VideoJitterConfig& config, KeyFrameRequester::Send send,
           const VideoJitterStatInfo::Stalls& stalls);

    VideoJitterStatInfo stats;
    KeyFrameRequester requester;
    FrameQueue queue;
    PlaybackMonitor monitor;
    bool reset_toggle = false;
  };

  void restart();
  void deliver(const UnpackedVideoFrame& frame) const;
  int64_t clock_ms() const { return clock_() / 1000; }

  const VideoJitterConfig config_;
  const VideoJitterCallbacks callbacks_;
  const Clock clock_;

  mutable std::mutex mutex_;  // guards the rest
  bool enabled_ = true;
  bool nack_enabled_ = false;
  uint32_t ssrc_;
  std::optional<Stream> stream_;  // never empty
  RenderPacer pacer_;
};

}  // namespace plax
