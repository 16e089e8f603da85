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
#include "engine/qos/codec_setting.h"
#include "engine/qos/qos_params.h"
#include "engine/qos/upstream_loss.h"
#include "engine/qos/video_qos_model.h"

namespace plax {

enum class VoipMode : int { kAudio = 1, kVideo = 2 };

// Send-time backlog of `bytes` at `bps`, in 64 bits and never dividing by less than 1.
int64_t live_backlog_ms(uint64_t bytes, uint64_t bps);
// Rates are truncated toward zero; what is not positive gives 0.
inline uint32_t trunc_u32(double value) {
  return value <= 0 ? 0 : static_cast<uint32_t>(value);
}

struct LiveRateSettings {
  uint32_t audio_max_kbps = 64;
  uint32_t audio_min_kbps = 10;
  uint32_t max_video_kbps = 10000;
  uint32_t min_video_kbps = 100;
  VoipMode mode = VoipMode::kAudio;
  // The push asks for no repair packets beyond those that the first groups carry.
  bool fec_off = true;
  // The device class; 4 and 5 count video as low only at a lower bitrate.
  uint16_t video_class = 0;
};

// What the live session gives before frames flow.
struct LiveSendParams {
  VideoQosParam video;
  QosModes modes;
  // 1 saves bandwidth, 2 is the balance, 3 favours smooth motion; other values change nothing.
  int32_t encode_mode = 2;
};

// The encoder's bitrate for a picture, and where the controller and the pacer start.
struct InitialBitrates {
  uint32_t encoder_kbps = 0;
  uint32_t min_kbps = 0;                  // The video floor.
  uint32_t max_kbps = 0;                  // The video ceiling.
  std::optional<uint32_t> estimated_bps;  // For the controller, when the mode chooses a start.
  std::optional<uint32_t> min_bandwidth_bps;
  uint32_t initial_bandwidth_bps = 0;
};

// The bandwidth range that the controller is given when the push changes mode.
struct ControllerRange {
  uint32_t estimated_bps = 0;
  uint32_t min_bps = 0;
  uint32_t max_bps = 0;
};

struct MonitorActions {
  bool start_pacing = false;
  std::optional<ControllerRange> controller_range;
  std::optional<int16_t> netstat_level;  // When the upstream level changed.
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
  // For the network-state record.
  int32_t bandwidth_kbps = 0;
  int32_t send_buffer_ms = 0;  // Smoothed.
  int32_t min_rtt_ms = 0;
  int32_t target_kbps = 0;  // 0 while pacing is off.
};

// What the feedback makes of the bandwidth, in bit/s.
struct LiveRates {
  uint32_t bandwidth_bps = 0;
  uint32_t initial_bandwidth_bps = 0;  // Where the bandwidth started.
  uint32_t pacing_bps = 0;
  uint32_t target_bps = 0;
  uint32_t target_cap_bps = 0;  // The target rises by 30 % at most up to this.

  static LiveRates starting_at(uint32_t bps) { return {bps, bps, bps, bps, bps}; }
};

// Audio's range and rates, in kbit/s.
struct LiveAudioRates {
  uint32_t max_kbps = 0;
  uint32_t min_kbps = 0;
  uint32_t floor_kbps = 0;  // The lowest that loss may take the setting to.
  uint32_t target_kbps = 0;
  uint32_t setting_kbps = 0;  // What the encoder is told.
  int32_t red = 1;            // Redundancy level, 0 to 5.
};

// What the statistics and the session read of the rates.
struct LiveRateFigures {
  VoipMode voip_mode = VoipMode::kAudio;
  bool long_jump = false;
  float loss_percent = 0;
  LiveRates rates;
  int32_t avg_rtt_ms = 0;
  LiveAudioRates audio;
  uint32_t video_setting_kbps = 0;
  int32_t video_rate_min_kbps = 0;
  int32_t frame_rate = 0;
  float resolution_ratio = 1.0F;
  size_t loss_history_size = 0;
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

  // ---- Set-up (the live session's thread) ----
  // Returns true when the push is in audio mode and pacing must stop again.
  bool set_video_send_params(const LiveSendParams& params);
  InitialBitrates get_set_bitrate(uint32_t width, uint32_t height, uint32_t fps, bool has_pacer);
  // While set, the encoder skips frames on a weak link: no fall back to audio and no FEC share.
  void set_long_jump(bool on);

  // ---- Feedback (loop thread) ----
  FeedbackActions on_feedback(const NetworkControlUpdate& update, bool in_slow_start,
                              uint32_t pacing_rate_bps, bool can_send, const PacerBacklog& backlog,
                              int64_t audio_rtx_queue_ms, float loss_percent, int64_t now_ms);

  // ---- Frames (worker thread) ----
  int64_t backlog_ms(const PacerBacklog& backlog) const;
  // Marks video mode and the frame's time; true the first time pacing must start.
  bool on_video_frame(int64_t now_ms);
  void on_audio_frame(int64_t now_ms);
  // The QoS layer's redundancy rate for this frame's FEC, in percent; the redundancy entry,
  // 0 to 100, follows it and the loss.
  int32_t frame_redundancy_percent();
  // Re-plans the video rate when the FEC share moved by more than 5 %, once the encoder bitrate
  // has been set up; before that the share is only recorded.
  std::optional<VideoSendRate> on_fec_share(int64_t now_ms);

  // ---- Sent packets (pacer thread) ----
  void on_packet_sent(MediaType type, size_t bytes, int64_t now_ms);
  SentBytes sent_bytes() const;
  uint32_t take_oversend_count();

  // ---- Monitor (loop thread, once a second) ----
  // Falls back to audio mode without video, keeps the loss figures fresh from the estimator's
  // loss (NaN when it has none) and, every second tick, grades the upstream network. Without
  // feedback for a while the upstream loss measured last, in percent, stands for the current one.
  MonitorActions on_monitor_tick(int64_t now_ms, float estimator_loss_percent,
                                 float upstream_loss_percent = 0);

  // ---- Statistics ----
  LiveRateFigures figures() const;
  uint32_t take_max_rtt();

 private:
  // These need `mutex_`.
  std::optional<VideoSendRate> video_sendrate_set(int64_t now_ms);
  void apply_tiers(int64_t send_buf_ms);
  void restore_floors();
  void reload_model();
  void set_audio_min_max_kbps();
  void update_audio_rate_from_loss(float loss_percent);
  void audio_video_loss_rate_compute(bool update_long);
  void record_loss(float loss_percent);
  int16_t check_upstream_net_state(uint32_t loss_percent);

  const LiveRateSettings settings_;
  mutable std::mutex mutex_;  // Guards all below.
  VoipMode voip_mode_;
  bool pacing_on_ = false;
  int64_t last_feedback_ms_ = 0;
  int64_t last_video_frame_ms_ = 0;

  LiveRates rates_;
  float rate_gain_ = 1.0F;
  int64_t send_buf_ms_avg_ = 0;
  int64_t rtx_buf_ms_avg_ = 0;
  int32_t avg_rtt_ = 0;
  int32_t avg_rtt_fast_ = 0;
  uint32_t max_rtt_ = 0;
  float loss_percent_ = 0;

  VideoQosModel model_;
  LiveSendParams params_;
  bool video_params_set_ = false;
  int32_t min_fps_base_ = 10;
  int32_t min_fps_low_res_base_ = 10;
  bool long_jump_ = false;

  // Loss in percent: the latest, its long and fast averages, what is left for FEC, the smoothed
  // figure behind the audio rate, and the recent samples.
  float long_loss_avg_ = 0;
  float fast_mid_loss_avg_ = 0;
  float avg_video_loss_ = -1;
  float smoothed_loss_ = -1;
  std::deque<float> loss_history_;
  std::deque<float> loss_history_b_;

  int32_t video_rate_min_kbps_;
  int32_t video_rate_min_base_kbps_;
  uint32_t video_inner_max_kbps_ = 1200;
  uint32_t video_bw_delay_bps_ = 200000;
  const uint32_t video_bw_lost_bps_ = 1200000;
  int32_t redundancy_percent_ = 0;
  float fec_share_ = 0;
  float applied_fec_share_ = 0;
  bool replan_on_fec_share_ = false;  // Set by get_set_bitrate.

  LiveAudioRates audio_;

  uint32_t video_setting_kbps_ = 800;
  // The picture size and frame rate that the encoder is told, after the push's caution.
  VideoRateFilter size_filter_{VideoRateFilter::kLivePushProfile, 15};
  int32_t max_frame_rate_cfg_ = 30;
  bool force_rate_report_ = true;
  bool video_low_bitrate_ = false;

  std::optional<VoipMode> last_voip_mode_;  // Of the previous tick.
  uint32_t tick_count_ = 0;
  int16_t netstat_level_ = 1;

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
