// The rates of one push: from each delay feedback and the controller's answer it derives the
// bandwidth, the pacing rate and the target, backs the target off in tiers while the pacer's
// queues grow, keeps the round-trip time that retransmission uses, and splits the target between
// audio and video. Logic only: the session feeds it and applies what it returns.
//
// Thread-safe: one lock serialises the loop thread (feedback, monitor), the worker (frames) and
// the pacer (sent packets). No callback runs under it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/congestion/network_types.h"
#include "engine/congestion/paced_sender.h"

namespace plax {

enum class VoipMode : int { kAudio = 1, kVideo = 2 };

// Send-time backlog of `bytes` at `bps`, in 64 bits and never dividing by less than 1.
int64_t live_backlog_ms(uint64_t bytes, uint64_t bps);

struct LiveRateSettings {
  uint32_t audio_max_kbps = 64;
  uint32_t audio_min_kbps = 10;
  uint32_t max_video_kbps = 10000;
  uint32_t min_video_kbps = 100;
  uint32_t initial_send_kbps = 68;
  VoipMode mode = VoipMode::kAudio;
};

struct VideoSendRate {
  uint32_t video_kbps = 0;
  int32_t frame_rate = 0;
  float resolution_ratio = 1.0F;
};

// What a feedback asks of the pacer and the transmissions.
struct FeedbackActions {
  bool budget_build_up = true;
  std::optional<uint32_t> pacing_kbps;  // With the two below, when pacing is on.
  uint32_t min_pacing_kbps = 10;
  uint32_t max_padding_kbps = 0;
  uint32_t arq_rtt_ms = 0;  // For both transmissions.
  std::optional<VideoSendRate> send_rate;
};

// Packets the pacer has sent, for the statistics.
struct SentBytes {
  uint64_t video = 0;
  uint64_t audio = 0;
  uint64_t rtx = 0;  // Retransmissions and padding.
};

class LiveRateControl {
 public:
  static constexpr int64_t kVideoDropBacklogMs = 8000;
  static constexpr int64_t kAudioDropBacklogMs = 15000;
  static constexpr int64_t kAudioModeAfterMs = 3000;
  static constexpr int64_t kFeedbackGapMs = 5000;

  explicit LiveRateControl(const LiveRateSettings& settings = {});

  uint32_t initial_bandwidth_bps() const;

  // ---- Feedback (loop thread) ----
  FeedbackActions on_feedback(const NetworkControlUpdate& update, bool in_slow_start,
                              uint32_t pacing_rate_bps, bool can_send, const PacerBacklog& backlog,
                              int64_t audio_rtx_queue_ms, float loss_percent, int64_t now_ms);

  // ---- Frames (worker thread) ----
  int64_t backlog_ms(const PacerBacklog& backlog) const;
  // Marks video mode and the frame's time; true the first time pacing must start.
  bool on_video_frame(int64_t now_ms);
  void on_audio_frame(int64_t now_ms);
  // The redundancy entry for this frame's FEC, in percent, 0 to 100.
  int32_t frame_redundancy_percent();
  // Re-plans the video rate when the FEC share moved by more than 5 %.
  std::optional<VideoSendRate> on_fec_share(int32_t redundancy_percent, int64_t now_ms);
  bool pacing_on() const;
  // Sets the first bandwidth; for the encoder's bitrate.
  void set_encoder_bitrate(uint32_t kbps);

  // ---- Sent packets (pacer thread) ----
  void on_packet_sent(MediaType type, size_t bytes, int64_t now_ms);
  SentBytes sent_bytes() const;
  uint32_t take_oversend_count();

  // ---- Monitor (loop thread, once a second) ----
  // Falls back to audio mode without video; returns whether the mode changed.
  bool on_monitor_tick(int64_t now_ms);
  VoipMode voip_mode() const;

  // ---- Statistics ----
  float loss_percent() const;
  uint32_t pacing_rate_bps() const;
  uint32_t audio_setting_kbps() const;
  uint32_t video_setting_kbps() const;
  uint32_t take_max_rtt();
  int32_t avg_rtt() const;
  uint32_t bandwidth_bps() const;
  uint32_t target_bps() const;

 private:
  std::optional<VideoSendRate> video_sendrate_set(int64_t now_ms);  // Needs `mutex_`.
  void apply_tiers(int64_t send_buf_ms);

  const LiveRateSettings settings_;
  mutable std::mutex mutex_;  // Guards all below.
  VoipMode voip_mode_;
  bool pacing_on_ = false;
  int64_t last_feedback_ms_ = 0;
  int64_t last_video_frame_ms_ = 0;

  uint32_t bandwidth_bps_;
  uint32_t pacing_rate_bps_;
  uint32_t target_bps_;
  uint32_t target_cap_bps_;
  float rate_gain_ = 1.0F;
  int64_t send_buf_ms_avg_ = 0;
  int64_t rtx_buf_ms_avg_ = 0;
  int32_t avg_rtt_ = 0;
  int32_t avg_rtt_fast_ = 0;
  uint32_t max_rtt_ = 0;
  float loss_percent_ = 0;

  int32_t video_rate_min_kbps_;
  const int32_t video_rate_min_base_kbps_;
  uint32_t video_inner_max_kbps_ = 1200;
  uint32_t video_bw_delay_bps_ = 200000;
  const uint32_t video_bw_lost_bps_ = 1200000;
  int32_t redundancy_percent_ = 0;
  float fec_share_ = 0;
  float applied_fec_share_ = 0;

  uint32_t audio_kbps_max_;
  uint32_t audio_target_kbps_;
  uint32_t audio_setting_kbps_;
  int32_t audio_red_ = 1;

  uint32_t video_setting_kbps_ = 800;
  int32_t frame_rate_ = 15;
  float res_rate_ = 1.0F;
  bool force_rate_report_ = true;

  SentBytes sent_;
  struct Sent {
    int64_t time_ms;
    size_t bytes;
  };
  std::deque<Sent> send_history_;  // The last second.
  int64_t last_rate_check_ms_ = 0;
  uint32_t oversend_count_ = 0;
};

}  // namespace plax
