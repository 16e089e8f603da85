#include "engine/live_push/live_rate_control.h"

#include <algorithm>
#include <cmath>

#include "base/engine_log.h"

namespace plax {
namespace {

// Backlog tiers: above each wait, the target shrinks to this share, and the video floor with it.
struct Tier {
  int64_t above_ms;
  double target_share;
  double floor_share;  // 0: the floor comes back to its base.
};
constexpr Tier kTiers[] = {
    {5000, 0.1, 0.1 * 1.5}, {3000, 0.3, 0.3 * 1.2}, {2000, 0.5, 0.5 * 1.1},
    {1500, 0.7, 0.7},       {1000, 0.8, 0},         {500, 0.9, 0},
};
constexpr int64_t kStepUpBelowMs = 1000;  // The target may then rise to 1.3 times the bandwidth.
constexpr int32_t kMaxArqRttMs = 500;
constexpr int64_t kSendHistoryMs = 1000;
constexpr int64_t kRateCheckIntervalMs = 100;
constexpr uint32_t kAudioReserveBps = 76500;
constexpr uint32_t kHeaderReserveBps = 25000;
constexpr int32_t kFrameRateWithoutModel = 20;
constexpr int32_t kMaxFrameRate = 30;

uint32_t trunc_u32(double value) {
  return value <= 0 ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

int64_t live_backlog_ms(uint64_t bytes, uint64_t bps) {
  return static_cast<int64_t>(bytes * 8000 / std::max<uint64_t>(bps, 1));
}

LiveRateControl::LiveRateControl(const LiveRateSettings& settings)
    : settings_(settings),
      voip_mode_(settings.mode),
      bandwidth_bps_(std::min(2 * settings.min_video_kbps, 250U) * 1000),
      pacing_rate_bps_(bandwidth_bps_),
      target_bps_(bandwidth_bps_),
      target_cap_bps_(bandwidth_bps_),
      video_rate_min_kbps_(static_cast<int32_t>(settings.min_video_kbps)),
      video_rate_min_base_kbps_(static_cast<int32_t>(settings.min_video_kbps)),
      audio_kbps_max_(settings.audio_max_kbps),
      audio_target_kbps_(settings.audio_max_kbps),
      audio_setting_kbps_(4 * settings.audio_max_kbps / 5) {}

uint32_t LiveRateControl::initial_bandwidth_bps() const {
  std::lock_guard lock(mutex_);
  return bandwidth_bps_;
}

FeedbackActions LiveRateControl::on_feedback(const NetworkControlUpdate& update, bool in_slow_start,
                                             uint32_t pacing_rate_bps, bool can_send,
                                             const PacerBacklog& backlog,
                                             int64_t audio_rtx_queue_ms, float loss_percent,
                                             int64_t now_ms) {
  std::lock_guard lock(mutex_);
  FeedbackActions actions;
  last_feedback_ms_ = now_ms;
  rate_gain_ = update.loss_compensation;
  if (in_slow_start) {
    bandwidth_bps_ = std::max(bandwidth_bps_, update.bandwidth_bps);
  } else if (update.bandwidth_bps != 0) {
    bandwidth_bps_ = update.bandwidth_bps;
  }

  const int64_t send_buf_ms = live_backlog_ms(backlog.total(), bandwidth_bps_);
  const int64_t rtx_buf_ms = live_backlog_ms(backlog.audio_rtx + backlog.video_rtx, bandwidth_bps_);
  send_buf_ms_avg_ = static_cast<int64_t>(0.9 * send_buf_ms_avg_ + 0.1 * send_buf_ms);
  rtx_buf_ms_avg_ = static_cast<int64_t>(0.9 * rtx_buf_ms_avg_ + 0.1 * rtx_buf_ms);
  if (pacing_rate_bps != 0) pacing_rate_bps_ = pacing_rate_bps;

  actions.budget_build_up = can_send;
  if (can_send) {
    if (send_buf_ms < kStepUpBelowMs && bandwidth_bps_ <= target_cap_bps_) {
      target_bps_ = std::min(trunc_u32(bandwidth_bps_ * 1.3), target_cap_bps_);
    } else {
      target_bps_ = target_cap_bps_ = bandwidth_bps_;
    }
  }

  // How long a retransmission takes to be of use: the round trip and the wait in the pacer.
  const int64_t cur = std::max<int64_t>(update.smallest_rtt_sample_ms + 50 + audio_rtx_queue_ms, 0);
  avg_rtt_ = static_cast<int32_t>(0.9 * avg_rtt_ + 0.1 * static_cast<double>(cur));
  avg_rtt_fast_ = static_cast<int32_t>(0.9 * avg_rtt_fast_ + 0.1 * static_cast<double>(cur));
  max_rtt_ = std::max(max_rtt_, static_cast<uint32_t>(std::min<int64_t>(cur, UINT32_MAX)));
  if (cur > avg_rtt_fast_ && avg_rtt_fast_ < kMaxArqRttMs) {
    avg_rtt_fast_ = static_cast<int32_t>(std::min<int64_t>(cur, kMaxArqRttMs));
  }
  actions.arq_rtt_ms = static_cast<uint32_t>(std::max(avg_rtt_fast_, 0));

  if (!std::isnan(loss_percent)) loss_percent_ = loss_percent;
  apply_tiers(send_buf_ms);

  ELOG_SINK(kDebug,
            "#Core_info cwnd pacing_k %u target_k %u bw_max_k %u min_rtt %d send_buf_ms %d "
            "cur_lr %.2f",
            pacing_rate_bps_ / 1000, target_bps_ / 1000, bandwidth_bps_ / 1000, update.min_rtt_ms,
            static_cast<int>(send_buf_ms), static_cast<double>(loss_percent_));

  video_bw_delay_bps_ = std::min<uint64_t>(target_bps_, uint64_t{video_inner_max_kbps_} * 1000);
  if (!pacing_on_) return actions;
  if (voip_mode_ == VoipMode::kVideo) {
    actions.send_rate = video_sendrate_set(now_ms);
    actions.max_padding_kbps = trunc_u32(rate_gain_ * video_inner_max_kbps_);
  } else {
    const int32_t head_kbps = (audio_red_ * 2000 + 12500) / 1000;
    actions.max_padding_kbps = trunc_u32(rate_gain_ * (audio_kbps_max_ + head_kbps));
  }
  actions.pacing_kbps = pacing_rate_bps_ / 1000;
  return actions;
}

void LiveRateControl::apply_tiers(int64_t send_buf_ms) {
  for (const Tier& tier : kTiers) {
    if (send_buf_ms <= tier.above_ms) continue;
    target_bps_ = trunc_u32(target_bps_ * tier.target_share);
    video_rate_min_kbps_ = tier.floor_share > 0
                               ? static_cast<int32_t>(video_rate_min_base_kbps_ * tier.floor_share)
                               : video_rate_min_base_kbps_;
    ELOG_SINK(kInfo, "#bbr_test audio_buffer_time_ms big than %d, target multiplied by %.1f",
              static_cast<int>(tier.above_ms), tier.target_share);
    return;
  }
  video_rate_min_kbps_ = video_rate_min_base_kbps_;
}

std::optional<VideoSendRate> LiveRateControl::video_sendrate_set(int64_t now_ms) {
  const float old_ratio = res_rate_;
  const int32_t old_frame_rate = frame_rate_;
  uint32_t video_k = 0;
  if (pacing_on_ && video_bw_delay_bps_ != 0 && video_bw_lost_bps_ != 0) {
    const uint32_t reserve_bps =
        kAudioReserveBps * static_cast<uint32_t>(100 + redundancy_percent_) / 100;
    const uint32_t send = video_bw_delay_bps_;
    const uint32_t send_k = send / 1000;
    const uint32_t candidate = send > 12500 ? send_k - 12 : 0;
    const uint32_t audio_cap = static_cast<uint32_t>(audio_red_ + 1) * audio_kbps_max_;
    audio_target_kbps_ =
        send_k <= audio_cap + 12 ? std::max(candidate, audio_kbps_max_) : audio_cap;
    const uint32_t bw_k = bandwidth_bps_ / 1000;
    if (bw_k < audio_target_kbps_ + 12) audio_target_kbps_ = bw_k > 12 ? bw_k - 12 : 0;
    const uint32_t video_bps =
        send >= reserve_bps + kHeaderReserveBps ? send - kHeaderReserveBps - reserve_bps : 0;
    video_k = trunc_u32((1 - fec_share_) * video_bps / 1000);
    if (last_feedback_ms_ == 0) last_feedback_ms_ = now_ms;
    if (now_ms - last_feedback_ms_ >= kFeedbackGapMs) video_bw_delay_bps_ = video_bw_lost_bps_;
  } else if (video_bw_lost_bps_ != 0 && !pacing_on_) {
    const uint32_t base =
        std::max<uint32_t>((static_cast<uint32_t>(audio_red_ + 1) * audio_setting_kbps_ +
                            static_cast<uint32_t>(audio_red_) * 8 + 20) *
                               1000,
                           64000);
    video_k = video_bw_lost_bps_ >= base + 60000 ? (video_bw_lost_bps_ - base - 60000) / 1000 : 0;
    audio_target_kbps_ = audio_kbps_max_;
  } else {
    audio_target_kbps_ = audio_kbps_max_;
    return std::nullopt;
  }
  if (settings_.max_video_kbps > 0) video_k = std::min(video_k, settings_.max_video_kbps);
  if (video_rate_min_kbps_ > 0) {
    video_k = std::max(video_k, static_cast<uint32_t>(video_rate_min_kbps_));
  }
  if (video_inner_max_kbps_ != 0) video_k = std::min(video_k, video_inner_max_kbps_);

  // Without a quality model the picture keeps its size and a steady rate.
  res_rate_ = 1.0F;
  frame_rate_ = std::min(kFrameRateWithoutModel, kMaxFrameRate);
  if (!force_rate_report_ && video_setting_kbps_ == video_k && frame_rate_ == old_frame_rate &&
      res_rate_ == old_ratio) {
    return std::nullopt;
  }
  video_setting_kbps_ = video_k;
  force_rate_report_ = false;
  return VideoSendRate{video_k, frame_rate_, res_rate_};
}

int64_t LiveRateControl::backlog_ms(const PacerBacklog& backlog) const {
  std::lock_guard lock(mutex_);
  return live_backlog_ms(backlog.total(), bandwidth_bps_);
}

bool LiveRateControl::on_video_frame(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  voip_mode_ = VoipMode::kVideo;
  last_video_frame_ms_ = now_ms;
  if (pacing_on_) return false;
  pacing_on_ = true;
  return true;
}

void LiveRateControl::on_audio_frame(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (last_video_frame_ms_ != 0) last_video_frame_ms_ = now_ms;
}

int32_t LiveRateControl::frame_redundancy_percent() {
  std::lock_guard lock(mutex_);
  // FEC is off in a push: the layer's own percentage is 0, and only loss raises the entry.
  constexpr int32_t kLayerPercent = 0;
  const int32_t by_loss = std::max(static_cast<int32_t>(loss_percent_ * 1.3F),
                                   static_cast<int32_t>(kLayerPercent + loss_percent_));
  redundancy_percent_ = std::clamp(by_loss, 0, 100);
  return kLayerPercent;
}

std::optional<VideoSendRate> LiveRateControl::on_fec_share(int32_t /*redundancy_percent*/,
                                                           int64_t now_ms) {
  std::lock_guard lock(mutex_);
  fec_share_ = 1.0F - 1.0F / (1.0F + static_cast<float>(redundancy_percent_) / 100.0F);
  if (fec_share_ >= 0.95F * applied_fec_share_ && fec_share_ <= 1.05F * applied_fec_share_) {
    return std::nullopt;
  }
  applied_fec_share_ = fec_share_;
  return video_sendrate_set(now_ms);
}

bool LiveRateControl::pacing_on() const {
  std::lock_guard lock(mutex_);
  return pacing_on_;
}

void LiveRateControl::set_encoder_bitrate(uint32_t kbps) {
  std::lock_guard lock(mutex_);
  video_inner_max_kbps_ = trunc_u32((kbps + 103) * 1.5);
  video_bw_delay_bps_ = bandwidth_bps_;
}

void LiveRateControl::on_packet_sent(MediaType type, size_t bytes, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const bool video = type == MediaType::kVideo || type == MediaType::kKeyVideo;
  if (video) {
    sent_.video += bytes;
  } else if (type == MediaType::kAudio) {
    sent_.audio += bytes;
  } else if (type == MediaType::kAudioRtx || type == MediaType::kVideoRtx) {
    sent_.rtx += bytes;
  } else {
    ELOG(kWarning, "#S #BWE: Unkown packet type %d to send", static_cast<int>(type));
    return;
  }
  // Trimmed at every packet, so that an audio-only push keeps one second too.
  send_history_.push_back({now_ms, bytes});
  while (!send_history_.empty() && now_ms - send_history_.front().time_ms > kSendHistoryMs) {
    send_history_.pop_front();
  }
  if (!video || now_ms - last_rate_check_ms_ < kRateCheckIntervalMs) return;
  uint64_t sum = 0;
  for (const Sent& sent : send_history_) sum += sent.bytes;
  const int64_t span_ms = now_ms - send_history_.front().time_ms;
  const uint64_t rate_kbps = span_ms > 0 ? sum * 8 / static_cast<uint64_t>(span_ms) : 0;
  uint32_t limit = std::min(video_bw_delay_bps_, video_bw_lost_bps_);
  if (redundancy_percent_ >= 100) limit = std::max<uint32_t>(limit, 350000);
  const uint32_t cap_kbps = trunc_u32(1.2 * limit / 1000);
  if (rate_kbps > cap_kbps && pacing_on_) ++oversend_count_;
  last_rate_check_ms_ = now_ms;
}

SentBytes LiveRateControl::sent_bytes() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

uint32_t LiveRateControl::take_oversend_count() {
  std::lock_guard lock(mutex_);
  return std::exchange(oversend_count_, 0);
}

bool LiveRateControl::on_monitor_tick(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (last_video_frame_ms_ == 0) last_video_frame_ms_ = now_ms;
  if (now_ms - last_video_frame_ms_ >= kAudioModeAfterMs && voip_mode_ == VoipMode::kVideo) {
    voip_mode_ = VoipMode::kAudio;
    ELOG(kInfo, "[VOIP] voip_mode is change to AUDIO_MODE");
    return true;
  }
  return false;
}

VoipMode LiveRateControl::voip_mode() const {
  std::lock_guard lock(mutex_);
  return voip_mode_;
}

float LiveRateControl::loss_percent() const {
  std::lock_guard lock(mutex_);
  return loss_percent_;
}

uint32_t LiveRateControl::pacing_rate_bps() const {
  std::lock_guard lock(mutex_);
  return pacing_rate_bps_;
}

uint32_t LiveRateControl::audio_setting_kbps() const {
  std::lock_guard lock(mutex_);
  return audio_setting_kbps_;
}

uint32_t LiveRateControl::video_setting_kbps() const {
  std::lock_guard lock(mutex_);
  return video_setting_kbps_;
}

uint32_t LiveRateControl::take_max_rtt() {
  std::lock_guard lock(mutex_);
  return std::exchange(max_rtt_, 0);
}

int32_t LiveRateControl::avg_rtt() const {
  std::lock_guard lock(mutex_);
  return avg_rtt_;
}

uint32_t LiveRateControl::bandwidth_bps() const {
  std::lock_guard lock(mutex_);
  return bandwidth_bps_;
}

uint32_t LiveRateControl::target_bps() const {
  std::lock_guard lock(mutex_);
  return target_bps_;
}

}  // namespace plax
