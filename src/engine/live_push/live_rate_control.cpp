#include "engine/live_push/live_rate_control.h"

#include <algorithm>
#include <cmath>

#include "base/engine_log.h"
#include "engine/qos/video_redundancy.h"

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
constexpr size_t kLossHistorySamples = 100;

}  // namespace

int64_t live_backlog_ms(uint64_t bytes, uint64_t bps) {
  return static_cast<int64_t>(bytes * 8000 / std::max<uint64_t>(bps, 1));
}

LiveRateControl::LiveRateControl(const LiveRateSettings& settings)
    : settings_(settings),
      voip_mode_(settings.mode),
      rates_(LiveRates::starting_at(std::min(2 * settings.min_video_kbps, 250U) * 1000)),
      video_rate_min_kbps_(static_cast<int32_t>(settings.min_video_kbps)),
      video_rate_min_base_kbps_(static_cast<int32_t>(settings.min_video_kbps)),
      audio_{.max_kbps = settings.audio_max_kbps,
             .min_kbps = settings.audio_min_kbps,
             .floor_kbps = settings.audio_min_kbps,
             .target_kbps = settings.audio_max_kbps,
             .setting_kbps = 4 * settings.audio_max_kbps / 5} {}

bool LiveRateControl::set_video_send_params(const LiveSendParams& params) {
  std::lock_guard lock(mutex_);
  ELOG(kInfo, "[VOIP] netType is %d  videoInitBitrateMode %d", 2,
       params.modes.videoInitBitrateMode);
  bool stop_pacing = false;
  if (voip_mode_ == VoipMode::kAudio && pacing_on_) {
    pacing_on_ = false;
    stop_pacing = true;
    ELOG(kInfo, "[VOIP]Stop pace sender and bandwidth detect because of audio mode");
  }
  params_ = params;
  params_.modes = checked_qos_modes(params.modes);
  // Both floors or neither: a record that leaves one out gets the usual ten frames.
  if (params_.video.minFps == 0 || params_.video.minFpsOnMinResolution == 0) {
    params_.video.minFps = params_.video.minFpsOnMinResolution = 10;
  }
  min_fps_base_ = params_.video.minFps;
  min_fps_low_res_base_ = params_.video.minFpsOnMinResolution;
  model_.set_param(params_.video, true);
  const QosModes& modes = params_.modes;
  ELOG(kInfo,
       "[VOIP] netType is %d  videoInitBitrateMode %d  i_turnOffVideo %d   i_audioMode %d  "
       "i_minKeepAudioMode %d",
       2, modes.videoInitBitrateMode, modes.i_turnOffVideo, modes.i_audioMode,
       modes.i_minKeepAudioMode);
  set_audio_min_max_kbps();
  video_params_set_ = true;
  return stop_pacing;
}

void LiveRateControl::set_audio_min_max_kbps() {
  const QosModes& modes = params_.modes;
  if (modes.i_minKeepAudioMode >= modes.i_audioMode) {
    audio_.max_kbps = audio_.min_kbps = trunc_u32(settings_.audio_max_kbps * 1.6);
    audio_.floor_kbps = settings_.audio_min_kbps;
  } else if (modes.i_audioMode == 0 || modes.i_audioMode == 1) {
    audio_.max_kbps = 60;
    audio_.min_kbps = 30;
    audio_.floor_kbps = 10;
  } else if (modes.i_audioMode == 2) {
    audio_.max_kbps = 48;
    audio_.min_kbps = 45;
    audio_.floor_kbps = 15;
  } else {
    audio_.max_kbps = std::max(settings_.audio_min_kbps * 4, 216U);
    audio_.min_kbps = 45;
    audio_.floor_kbps = 15;
  }
  ELOG(kInfo, "set_audio_min_max_kbps audio_kbps_max %d  audio_kbps_min %d",
       static_cast<int>(audio_.max_kbps), static_cast<int>(audio_.min_kbps));
  audio_.target_kbps = audio_.max_kbps;
}

InitialBitrates LiveRateControl::get_set_bitrate(uint32_t width, uint32_t height, uint32_t fps,
                                                 bool has_pacer) {
  std::lock_guard lock(mutex_);
  InitialBitrates out;
  const uint32_t encoder_kbps = model_.set_resolution(width, height, static_cast<int32_t>(fps));
  const int32_t encode_mode = params_.encode_mode;
  ELOG(kInfo, "[VOIP]get set bitrate is %d  frameRate %d, width:%u, height:%u, netType:%d",
       static_cast<int>(encoder_kbps), static_cast<int>(fps), width, height, 3);
  uint32_t min_kbps = model_.get_min_bitrate();
  if (encode_mode == 1) min_kbps /= 2;
  video_rate_min_kbps_ = video_rate_min_base_kbps_ = static_cast<int32_t>(min_kbps);
  video_inner_max_kbps_ = trunc_u32((encoder_kbps + 103) * 1.5);
  if (fps != 0) {
    max_frame_rate_cfg_ = static_cast<int32_t>(fps);
    size_filter_.set_fps(max_frame_rate_cfg_);
  }

  uint32_t initial_bps = rates_.bandwidth_bps;
  if (has_pacer) {
    std::optional<uint32_t> start_kbps;
    switch (params_.modes.videoInitBitrateMode) {
      case 0:
        // The controller's own mode is always the live one here, never the first.
        if (encode_mode == 2) start_kbps = encoder_kbps / 2;
        break;
      case 1:
        if (encode_mode == 1 || encode_mode == 2) start_kbps = encoder_kbps / 2;
        break;
      case 2:
        if (encode_mode == 1 || encode_mode == 2) start_kbps = encoder_kbps + 103;
        break;
      default:
        break;
    }
    if (start_kbps) {
      out.estimated_bps = *start_kbps * 1000;
      video_bw_delay_bps_ = *out.estimated_bps;
    }
    const uint32_t min_bandwidth_bps = model_.get_min_bitrate() * 1000 + 167500;
    if (encode_mode == 3) {
      out.estimated_bps = (encoder_kbps + 103) * 1000;
      out.min_bandwidth_bps = min_bandwidth_bps;
      ELOG(kInfo, "[VOIP]bwe_bitrate_min is %u", min_bandwidth_bps);
      video_bw_delay_bps_ = *out.estimated_bps;
    }
    initial_bps = min_bandwidth_bps;
  }
  rates_.bandwidth_bps = rates_.initial_bandwidth_bps = initial_bps;
  out.encoder_kbps = encoder_kbps;
  out.min_kbps = min_kbps;
  out.max_kbps = video_inner_max_kbps_;
  out.initial_bandwidth_bps = initial_bps;
  ELOG(kInfo, "[VOIP]encode_mode %d ", static_cast<int>(encode_mode));
  replan_on_fec_share_ = true;
  ELOG(kInfo,
       "[VOIP]#S #BWE #TEST get_set_bitrate init_bwe_bps kbps %d   video_rate_min_threshold kbps "
       "%d  video_inner_send_max_bitrate kbps %d",
       static_cast<int>(out.estimated_bps.value_or(0) / 1000), static_cast<int>(min_kbps),
       static_cast<int>(video_inner_max_kbps_));
  return out;
}

void LiveRateControl::set_long_jump(bool on) {
  std::lock_guard lock(mutex_);
  long_jump_ = on;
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
    rates_.bandwidth_bps = std::max(rates_.bandwidth_bps, update.bandwidth_bps);
  } else if (update.bandwidth_bps != 0) {
    rates_.bandwidth_bps = update.bandwidth_bps;
  }

  const int64_t send_buf_ms = live_backlog_ms(backlog.total(), rates_.bandwidth_bps);
  const int64_t rtx_buf_ms =
      live_backlog_ms(backlog.audio_rtx + backlog.video_rtx, rates_.bandwidth_bps);
  send_buf_ms_avg_ = static_cast<int64_t>(0.9 * send_buf_ms_avg_ + 0.1 * send_buf_ms);
  rtx_buf_ms_avg_ = static_cast<int64_t>(0.9 * rtx_buf_ms_avg_ + 0.1 * rtx_buf_ms);
  if (pacing_rate_bps != 0) rates_.pacing_bps = pacing_rate_bps;

  actions.budget_build_up = can_send;
  if (can_send) {
    if (send_buf_ms < kStepUpBelowMs && rates_.bandwidth_bps <= rates_.target_cap_bps) {
      rates_.target_bps = std::min(trunc_u32(rates_.bandwidth_bps * 1.3), rates_.target_cap_bps);
    } else {
      rates_.target_bps = rates_.target_cap_bps = rates_.bandwidth_bps;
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

  if (!std::isnan(loss_percent)) record_loss(loss_percent);
  apply_tiers(send_buf_ms);

  ELOG_SINK(kDebug,
            "#Core_info cwnd pacing_k %u target_k %u bw_max_k %u min_rtt %d send_buf_ms %d "
            "cur_lr %.2f",
            rates_.pacing_bps / 1000, rates_.target_bps / 1000, rates_.bandwidth_bps / 1000,
            update.min_rtt_ms, static_cast<int>(send_buf_ms), static_cast<double>(loss_percent_));

  video_bw_delay_bps_ =
      std::min<uint64_t>(rates_.target_bps, uint64_t{video_inner_max_kbps_} * 1000);
  actions.bandwidth_kbps = static_cast<int32_t>(rates_.bandwidth_bps / 1000);
  actions.send_buffer_ms = static_cast<int32_t>(send_buf_ms_avg_);
  actions.min_rtt_ms = update.min_rtt_ms;
  actions.target_kbps = pacing_on_ ? static_cast<int32_t>(rates_.target_bps / 1000) : 0;
  if (!pacing_on_) return actions;
  if (voip_mode_ == VoipMode::kVideo) {
    // Video is not split off before the send parameters have come.
    if (!video_params_set_) return actions;
    actions.send_rate = video_sendrate_set(now_ms);
    actions.max_padding_kbps = trunc_u32(rate_gain_ * video_inner_max_kbps_);
  } else {
    // Audio alone: what the bandwidth leaves after the packets' headers, within the audio range.
    const uint32_t rate_kbps = std::min(video_bw_lost_bps_, video_bw_delay_bps_) / 1000;
    const auto head_kbps = static_cast<uint32_t>((audio_.red * 2000 + 12500) / 1000);
    audio_.target_kbps =
        rate_kbps > head_kbps ? std::min(audio_.max_kbps, rate_kbps - head_kbps) : 0;
    audio_.target_kbps = std::max(audio_.target_kbps, audio_.min_kbps);
    actions.max_padding_kbps = trunc_u32(rate_gain_ * (audio_.max_kbps + head_kbps));
    ELOG_SINK(kDebug,
              "#audio_mode target_bw_kbps %u   audio_target_kbps %u  audio_kbps_max %u   "
              "audio_head_kbps %u",
              std::min(rate_kbps, audio_.max_kbps), audio_.target_kbps, audio_.max_kbps, head_kbps);
  }
  actions.pacing_kbps = rates_.pacing_bps / 1000;
  return actions;
}

void LiveRateControl::apply_tiers(int64_t send_buf_ms) {
  for (const Tier& tier : kTiers) {
    if (send_buf_ms <= tier.above_ms) continue;
    rates_.target_bps = trunc_u32(rates_.target_bps * tier.target_share);
    if (tier.floor_share == 0) {
      restore_floors();
      ELOG_SINK(
          kDebug,
          "#bbr_test audio_buffer_time_ms big than %d,  target_bandwidth_bps is multiply %.1f",
          static_cast<int>(tier.above_ms), tier.target_share);
      return;
    }
    // A long wait lowers the frame rates and the bitrate that the picture may fall to.
    const bool worst = &tier == &kTiers[0];
    params_.video.minFps = worst ? 1 : static_cast<int32_t>(min_fps_base_ * tier.target_share);
    params_.video.minFpsOnMinResolution =
        worst ? 1 : static_cast<int32_t>(min_fps_low_res_base_ * tier.target_share);
    video_rate_min_kbps_ = static_cast<int32_t>(video_rate_min_base_kbps_ * tier.floor_share);
    reload_model();
    ELOG_SINK(kInfo,
              "#bbr_test audio_buffer_time_ms big than %d,  target_bandwidth_bps is multiply %.1f "
              "video_rate_min_threshold %d",
              static_cast<int>(tier.above_ms), tier.target_share, video_rate_min_kbps_);
    return;
  }
  restore_floors();
}

void LiveRateControl::restore_floors() {
  if (params_.video.minFps < min_fps_base_) {
    params_.video.minFps = min_fps_base_;
    params_.video.minFpsOnMinResolution = min_fps_low_res_base_;
    reload_model();
  }
  video_rate_min_kbps_ = video_rate_min_base_kbps_;
}

void LiveRateControl::reload_model() {
  model_.set_param(params_.video, true);
}

void LiveRateControl::record_loss(float loss_percent) {
  loss_percent_ = loss_percent;
  for (auto* history : {&loss_history_, &loss_history_b_}) {
    history->push_back(loss_percent);
    if (history->size() > kLossHistorySamples) history->pop_front();
  }
  // A sudden rise moves the audio rate at once, not at the next tick.
  if (loss_percent > smoothed_loss_ + 20) update_audio_rate_from_loss(loss_percent);
  if (long_loss_avg_ < loss_percent) audio_video_loss_rate_compute(false);
}

int64_t LiveRateControl::backlog_ms(const PacerBacklog& backlog) const {
  std::lock_guard lock(mutex_);
  return live_backlog_ms(backlog.total(), rates_.bandwidth_bps);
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
  const bool arq_preferred = avg_rtt_fast_ > 0 && avg_rtt_fast_ < 300;
  const LossFigures loss{
      .cur_lr = loss_percent_, .avg_loss = avg_video_loss_, .avg_mid_loss = fast_mid_loss_avg_};
  const int32_t layer_percent =
      settings_.fec_off ? 0 : get_video_p_redundancy_rate(loss, arq_preferred);
  const int32_t by_loss =
      std::max(static_cast<int32_t>(loss_percent_ * 1.3F),
               static_cast<int32_t>(static_cast<float>(layer_percent) + loss_percent_));
  redundancy_percent_ = std::clamp(by_loss, 0, 100);
  return layer_percent;
}

std::optional<VideoSendRate> LiveRateControl::on_fec_share(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  fec_share_ = 1.0F - 1.0F / (1.0F + static_cast<float>(redundancy_percent_) / 100.0F);
  if (fec_share_ >= 0.95F * applied_fec_share_ && fec_share_ <= 1.05F * applied_fec_share_) {
    return std::nullopt;
  }
  applied_fec_share_ = fec_share_;
  if (!replan_on_fec_share_) return std::nullopt;
  return video_sendrate_set(now_ms);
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
  // A history shorter than the check interval, as at the first video packet of a push, tells no
  // rate: a frame's packets that straddle one millisecond would count as megabits.
  const uint64_t rate_kbps =
      span_ms >= kRateCheckIntervalMs ? sum * 8 / static_cast<uint64_t>(span_ms) : 0;
  uint32_t limit = std::min(video_bw_delay_bps_, video_bw_lost_bps_);
  if (redundancy_percent_ >= 100 && !long_jump_) limit = std::max<uint32_t>(limit, 350000);
  // While frames are skipped on a weak link, no margin is allowed above the limit.
  const uint32_t cap_kbps = long_jump_ ? limit / 1000 : trunc_u32(1.2 * limit / 1000);
  const bool slow_by_choice = params_.encode_mode == 3 && size_filter_.fps() <= 10;
  if (rate_kbps > cap_kbps && pacing_on_ && !slow_by_choice) ++oversend_count_;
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

LiveRateFigures LiveRateControl::figures() const {
  std::lock_guard lock(mutex_);
  return {.voip_mode = voip_mode_,
          .long_jump = long_jump_,
          .loss_percent = loss_percent_,
          .rates = rates_,
          .avg_rtt_ms = avg_rtt_,
          .audio = audio_,
          .video_setting_kbps = video_setting_kbps_,
          .video_rate_min_kbps = video_rate_min_kbps_,
          .frame_rate = size_filter_.fps(),
          .resolution_ratio = size_filter_.ratio(),
          .loss_history_size = loss_history_.size()};
}

uint32_t LiveRateControl::take_max_rtt() {
  std::lock_guard lock(mutex_);
  return std::exchange(max_rtt_, 0);
}

}  // namespace plax
