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
constexpr uint32_t kAudioReserveBps = 76500;
constexpr uint32_t kHeaderReserveBps = 25000;
constexpr int32_t kResUpSteps = 30;  // Rising steps, a second apart, before the picture grows back.
constexpr size_t kLossHistorySamples = 100;
// The upstream grades, by eight times the round trip against its reference and by loss.
constexpr uint32_t kRttSteps[] = {50, 100, 150, 150, 150, 150, 150};
constexpr uint32_t kLossSteps[] = {2, 5, 10, 20, 30, 40, 50};
// No round trip is measured in a push; the configured default stands for it, at the reference.
constexpr uint32_t kRttDefaultX8 = 8 * 500;
constexpr uint32_t kRttBaseX8 = 8 * 500;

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
      initial_bandwidth_bps_(bandwidth_bps_),
      pacing_rate_bps_(bandwidth_bps_),
      target_bps_(bandwidth_bps_),
      target_cap_bps_(bandwidth_bps_),
      video_rate_min_kbps_(static_cast<int32_t>(settings.min_video_kbps)),
      video_rate_min_base_kbps_(static_cast<int32_t>(settings.min_video_kbps)),
      audio_kbps_max_(settings.audio_max_kbps),
      audio_kbps_min_(settings.audio_min_kbps),
      audio_kbps_floor_(settings.audio_min_kbps),
      audio_target_kbps_(settings.audio_max_kbps),
      audio_setting_kbps_(4 * settings.audio_max_kbps / 5),
      current_send_rate_(settings.initial_send_kbps) {}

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
    audio_kbps_max_ = audio_kbps_min_ = trunc_u32(settings_.audio_max_kbps * 1.6);
    audio_kbps_floor_ = settings_.audio_min_kbps;
  } else if (modes.i_audioMode == 0 || modes.i_audioMode == 1) {
    audio_kbps_max_ = 60;
    audio_kbps_min_ = 30;
    audio_kbps_floor_ = 10;
  } else if (modes.i_audioMode == 2) {
    audio_kbps_max_ = 48;
    audio_kbps_min_ = 45;
    audio_kbps_floor_ = 15;
  } else {
    audio_kbps_max_ = std::max(settings_.audio_min_kbps * 4, 216U);
    audio_kbps_min_ = 45;
    audio_kbps_floor_ = 15;
  }
  ELOG(kInfo, "set_audio_min_max_kbps audio_kbps_max %d  audio_kbps_min %d",
       static_cast<int>(audio_kbps_max_), static_cast<int>(audio_kbps_min_));
  audio_target_kbps_ = audio_kbps_max_;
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
  if (fps != 0) max_frame_rate_cfg_ = frame_rate_ = static_cast<int32_t>(fps);

  uint32_t initial_bps = bandwidth_bps_;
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
  bandwidth_bps_ = initial_bandwidth_bps_ = initial_bps;
  out.encoder_kbps = encoder_kbps;
  out.min_kbps = min_kbps;
  out.max_kbps = video_inner_max_kbps_;
  out.initial_bandwidth_bps = initial_bps;
  ELOG(kInfo, "[VOIP]encode_mode %d ", static_cast<int>(encode_mode));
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

uint32_t LiveRateControl::initial_bandwidth_bps() const {
  std::lock_guard lock(mutex_);
  return initial_bandwidth_bps_;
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

  if (!std::isnan(loss_percent)) record_loss(loss_percent);
  apply_tiers(send_buf_ms);

  ELOG_SINK(kDebug,
            "#Core_info cwnd pacing_k %u target_k %u bw_max_k %u min_rtt %d send_buf_ms %d "
            "cur_lr %.2f",
            pacing_rate_bps_ / 1000, target_bps_ / 1000, bandwidth_bps_ / 1000, update.min_rtt_ms,
            static_cast<int>(send_buf_ms), static_cast<double>(loss_percent_));

  video_bw_delay_bps_ = std::min<uint64_t>(target_bps_, uint64_t{video_inner_max_kbps_} * 1000);
  actions.bandwidth_kbps = static_cast<int32_t>(bandwidth_bps_ / 1000);
  actions.send_buffer_ms = static_cast<int32_t>(send_buf_ms_avg_);
  actions.min_rtt_ms = update.min_rtt_ms;
  actions.target_kbps = pacing_on_ ? static_cast<int32_t>(target_bps_ / 1000) : 0;
  if (!pacing_on_) return actions;
  if (voip_mode_ == VoipMode::kVideo) {
    actions.send_rate = video_sendrate_set(now_ms);
    actions.max_padding_kbps = trunc_u32(rate_gain_ * video_inner_max_kbps_);
  } else {
    // Audio alone: what the bandwidth leaves after the packets' headers, within the audio range.
    const uint32_t rate_kbps = std::min(video_bw_lost_bps_, video_bw_delay_bps_) / 1000;
    const auto head_kbps = static_cast<uint32_t>((audio_red_ * 2000 + 12500) / 1000);
    audio_target_kbps_ =
        rate_kbps > head_kbps ? std::min(audio_kbps_max_, rate_kbps - head_kbps) : 0;
    audio_target_kbps_ = std::max(audio_target_kbps_, audio_kbps_min_);
    actions.max_padding_kbps = trunc_u32(rate_gain_ * (audio_kbps_max_ + head_kbps));
    ELOG_SINK(kDebug,
              "#audio_mode target_bw_kbps %u   audio_target_kbps %u  audio_kbps_max %u   "
              "audio_head_kbps %u",
              std::min(rate_kbps, audio_kbps_max_), audio_target_kbps_, audio_kbps_max_, head_kbps);
  }
  actions.pacing_kbps = pacing_rate_bps_ / 1000;
  return actions;
}

void LiveRateControl::apply_tiers(int64_t send_buf_ms) {
  for (const Tier& tier : kTiers) {
    if (send_buf_ms <= tier.above_ms) continue;
    target_bps_ = trunc_u32(target_bps_ * tier.target_share);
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

void LiveRateControl::update_audio_rate_from_loss(float x) {
  float& s = smoothed_loss_;
  if (s < 0) {
    s = x;
  } else if (x <= s) {
    s = 0.9F * s + 0.1F * x;
  } else {
    s = x >= 30 ? 0.9F * s + 0.1F * x : 0.7F * s + 0.3F * x;
    s = std::max(s, 0.6F * x);
  }
  uint32_t level = s >= 45 ? 5 : s >= 35 ? 4 : s >= 20 ? 3 : s >= 10 ? 2 : s > 4 ? 1 : 0;
  const uint32_t target = audio_target_kbps_;
  const uint32_t floor = audio_kbps_floor_;
  if (target / (level + 1) <= floor &&
      params_.modes.i_audioMode > params_.modes.i_minKeepAudioMode) {
    level = target < floor ? 0 : floor != 0 ? std::min(target / floor - 1, 5U) : level;
  }
  audio_setting_kbps_ = std::min(std::max(target / (level + 1), floor), audio_kbps_max_);
  audio_red_ = 0;
}

void LiveRateControl::audio_video_loss_rate_compute(bool update_long) {
  const float loss = loss_percent_;
  if (avg_rtt_fast_ <= 30) avg_rtt_fast_ = 30;
  // What retransmission leaves: a packet lost at each of the tries that fit in 800 ms.
  const int32_t tries = 800 / avg_rtt_fast_;
  const double p = loss / 100.0;
  const double residual = std::pow(p, tries + 1);
  const auto left = static_cast<float>(std::min(100 * residual, static_cast<double>(loss)));
  fast_mid_loss_avg_ = 0.15F * loss + 0.85F * fast_mid_loss_avg_;
  if (update_long) long_loss_avg_ = 0.15F * loss + 0.85F * long_loss_avg_;
  avg_video_loss_ = avg_video_loss_ == -1 ? left : 0.7F * avg_video_loss_ + 0.3F * left;
}

std::optional<VideoSendRate> LiveRateControl::video_sendrate_set(int64_t now_ms) {
  const float old_ratio = res_rate_;
  const int32_t old_frame_rate = frame_rate_;
  const QosModes& modes = params_.modes;
  const bool audio_may_yield = modes.i_audioMode > modes.i_minKeepAudioMode;
  uint32_t video_k = 0;
  if (pacing_on_ && video_bw_delay_bps_ != 0 && video_bw_lost_bps_ != 0) {
    const uint32_t reserve_bps =
        kAudioReserveBps * static_cast<uint32_t>(100 + redundancy_percent_) / 100;
    const uint32_t send = video_bw_delay_bps_;
    const uint32_t send_k = send / 1000;
    const uint32_t candidate = send > 12500 ? send_k - 12 : 0;
    const uint32_t audio_cap = static_cast<uint32_t>(audio_red_ + 1) * audio_kbps_max_;
    if (send_k <= audio_cap + 12) {
      audio_target_kbps_ = audio_may_yield ? (candidate == 0 ? 15 : candidate)
                                           : std::max(candidate, audio_kbps_max_);
    } else {
      audio_target_kbps_ = audio_cap;
    }
    if (voip_mode_ == VoipMode::kVideo && audio_may_yield) {
      audio_target_kbps_ =
          std::min(audio_target_kbps_, trunc_u32(video_bw_delay_bps_ * 0.5 / 1000));
      audio_target_kbps_ = std::max(audio_target_kbps_, audio_kbps_min_);
    }
    const uint32_t bw_k = bandwidth_bps_ / 1000;
    if (bw_k < audio_target_kbps_ + 12) audio_target_kbps_ = bw_k > 12 ? bw_k - 12 : 0;
    const uint32_t video_bps =
        send >= reserve_bps + kHeaderReserveBps ? send - kHeaderReserveBps - reserve_bps : 0;
    if (long_jump_) fec_share_ = 0;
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
    ELOG(kError,
         "#pace_send_and_bandwidth_detect_flag is 0 or video_bw_bitrate_delay is 0 , and  "
         "video_bw_bitrate_lost is  0, not change bitrate");
    return std::nullopt;
  }
  const auto clamp = [this](uint32_t kbps) {
    if (settings_.max_video_kbps > 0) kbps = std::min(kbps, settings_.max_video_kbps);
    if (video_rate_min_kbps_ > 0)
      kbps = std::max(kbps, static_cast<uint32_t>(video_rate_min_kbps_));
    if (video_inner_max_kbps_ != 0) kbps = std::min(kbps, video_inner_max_kbps_);
    return kbps;
  };
  video_k = clamp(video_k);
  video_low_bitrate_ = video_k <= 300;

  // After the picture shrank once, rises are smoothed so that it does not grow back too soon.
  if (send_rate_smooth_ == 0) {
    send_rate_smooth_ = video_k;
    res_up_time_ms_ = res_down_time_ms_ = now_ms;
  } else {
    send_rate_smooth_ = (7 * send_rate_smooth_ + video_k) / 8;
  }
  current_send_rate_ =
      is_had_down_resolution_ && video_k >= last_video_kbps_ ? send_rate_smooth_ : video_k;
  if (video_k != last_video_kbps_) send_rate_smooth_ = video_k;

  const VideoQosModel::Choice choice =
      model_.GetResAndFps(current_send_rate_, res_rate_, now_ms, !is_had_down_resolution_);
  current_send_rate_ = choice.kbps;
  const float ratio = choice.ratio;
  const int32_t fps = choice.fps;
  ELOG_DETAIL(kDebug,
              "[VOIP]video_sendrate_set  last_rate = %f, current_rate = %f, current_send_rate = "
              "%u, current_frame_rate = %u  is_had_down_resolution %d",
              static_cast<double>(last_rate_), static_cast<double>(ratio), current_send_rate_,
              static_cast<unsigned>(fps), static_cast<int>(is_had_down_resolution_));

  // A smaller picture is taken at once, a larger one only after steady rises.
  if (last_rate_ == 0) last_rate_ = ratio;
  if (ratio > last_rate_) {
    if (now_ms - res_up_time_ms_ > 1000) {
      ++res_up_count_;
      res_up_time_ms_ = now_ms;
      if (res_up_count_ == kResUpSteps || !is_had_down_resolution_) {
        res_rate_ = last_rate_ = ratio;
        frame_rate_ = fps;
        res_up_count_ = 0;
      }
    } else {
      res_rate_ = last_rate_;
      frame_rate_ = fps;
    }
  } else if (ratio < last_rate_) {
    if (now_ms - res_down_time_ms_ > 10) {
      res_down_time_ms_ = now_ms;
      res_rate_ = last_rate_ = ratio;
      frame_rate_ = fps;
      res_up_count_ = 0;
    } else {
      res_rate_ = last_rate_;
      frame_rate_ = fps;
    }
  } else {
    res_rate_ = last_rate_;
    frame_rate_ = fps;
  }
  res_rate_ = std::min(res_rate_, 1.0F);
  if (res_rate_ < old_ratio && last_video_kbps_ != 0) is_had_down_resolution_ = true;
  last_video_kbps_ = video_k;
  frame_rate_ = std::min(frame_rate_, max_frame_rate_cfg_);

  video_k = clamp(video_k);
  if (params_.encode_mode == 3 && video_rate_min_kbps_ >= 0 &&
      video_k == static_cast<uint32_t>(video_rate_min_kbps_)) {
    video_k = video_k * 50 / 100;
    ELOG(kInfo, "core_info cutoff send_bitrate to:%d", static_cast<int>(video_k));
  }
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
  if (redundancy_percent_ >= 100 && !long_jump_) limit = std::max<uint32_t>(limit, 350000);
  // While frames are skipped on a weak link, no margin is allowed above the limit.
  const uint32_t cap_kbps = long_jump_ ? limit / 1000 : trunc_u32(1.2 * limit / 1000);
  const bool slow_by_choice = params_.encode_mode == 3 && frame_rate_ <= 10;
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

MonitorActions LiveRateControl::on_monitor_tick(int64_t now_ms, float estimator_loss_percent) {
  std::lock_guard lock(mutex_);
  MonitorActions actions;
  if (last_video_frame_ms_ == 0) last_video_frame_ms_ = now_ms;
  if (now_ms - last_video_frame_ms_ >= kAudioModeAfterMs && voip_mode_ == VoipMode::kVideo &&
      !long_jump_) {
    voip_mode_ = VoipMode::kAudio;
  }
  const QosModes& modes = params_.modes;
  if (voip_mode_ == VoipMode::kAudio && modes.i_audioMode > modes.i_minKeepAudioMode &&
      !pacing_on_) {
    pacing_on_ = true;
    actions.start_pacing = true;
  }
  const bool speech = (modes.i_audioMode == 0 || modes.i_audioMode == 1) &&
                      modes.i_audioMode > modes.i_minKeepAudioMode;
  const uint32_t min_bps = speech ? 25000 : 50000;
  const uint32_t max_bps = (audio_kbps_max_ + 60) * 1000;
  if (last_voip_mode_ != voip_mode_) {
    if (voip_mode_ == VoipMode::kAudio) {
      actions.controller_range = ControllerRange{min_bps, min_bps, max_bps};
      if (last_voip_mode_) {
        ELOG(kInfo,
             "[VOIP] voip_mode is change to AUDIO_MODE  bwRangeMin_bps %d  bwRangeMax_bps %d",
             static_cast<int>(min_bps), static_cast<int>(max_bps));
      } else {
        ELOG(kInfo, "[VOIP] init voip_mode is AUDIO_MODE");
      }
    } else if (last_voip_mode_) {
      const uint32_t initial = initial_bandwidth_bps_;
      actions.controller_range = ControllerRange{initial, initial, video_inner_max_kbps_ * 1000};
      ELOG(kInfo, "[VOIP] voip_mode is change to VIDEO_MODE bwRangeMin_bps %d  bwRangeMax_bps %d",
           static_cast<int>(initial), static_cast<int>(video_inner_max_kbps_ * 1000));
    } else {
      ELOG(kInfo, "[VOIP] init voip_mode is VIDEO_MODE");
    }
    last_voip_mode_ = voip_mode_;
  }

  if (std::isnan(estimator_loss_percent)) {
    loss_percent_ = std::max(smoothed_loss_, 0.0F);
    ELOG_SINK(kDebug, "#S  packet_loss_rate is nan  after modify is %f",
              static_cast<double>(loss_percent_));
  } else {
    loss_percent_ = estimator_loss_percent;
  }
  // Without feedback the loss that receivers report stands; a push has no such report.
  if (last_feedback_ms_ == 0) last_feedback_ms_ = now_ms;
  if (now_ms - last_feedback_ms_ >= kFeedbackGapMs) loss_percent_ = 0;
  update_audio_rate_from_loss(loss_percent_);
  audio_video_loss_rate_compute(true);
  if (++tick_count_ >= 2) {
    tick_count_ = 0;
    const auto loss = static_cast<uint32_t>(std::ceil(std::max(loss_percent_, 0.0F)));
    const int16_t level = check_upstream_net_state(loss);
    if (level != netstat_level_) {
      netstat_level_ = level;
      actions.netstat_level = level;
    }
  }
  return actions;
}

int16_t LiveRateControl::check_upstream_net_state(uint32_t loss_percent) {
  int16_t rtt_level = 7;
  for (int16_t i = 0; i < 7; ++i) {
    if (kRttDefaultX8 * 100 / kRttBaseX8 <= kRttSteps[i]) {
      rtt_level = i;
      break;
    }
  }
  int16_t loss_level = 6;
  for (int16_t i = 0; i < 7; ++i) {
    if (loss_percent <= kLossSteps[i]) {
      loss_level = i;
      break;
    }
  }
  int16_t level = std::min<int16_t>(std::max(rtt_level, loss_level), 3);
  if (voip_mode_ == VoipMode::kVideo && video_low_bitrate_ && netstat_level_ != 0) level = 4;
  if (long_jump_) level = -1;
  return level;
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

bool LiveRateControl::long_jump() const {
  std::lock_guard lock(mutex_);
  return long_jump_;
}

int32_t LiveRateControl::audio_red() const {
  std::lock_guard lock(mutex_);
  return audio_red_;
}

uint32_t LiveRateControl::audio_kbps_min() const {
  std::lock_guard lock(mutex_);
  return audio_kbps_min_;
}

uint32_t LiveRateControl::audio_kbps_max() const {
  std::lock_guard lock(mutex_);
  return audio_kbps_max_;
}

uint32_t LiveRateControl::audio_target_kbps() const {
  std::lock_guard lock(mutex_);
  return audio_target_kbps_;
}

int32_t LiveRateControl::video_rate_min_kbps() const {
  std::lock_guard lock(mutex_);
  return video_rate_min_kbps_;
}

int32_t LiveRateControl::frame_rate() const {
  std::lock_guard lock(mutex_);
  return frame_rate_;
}

float LiveRateControl::resolution_ratio() const {
  std::lock_guard lock(mutex_);
  return res_rate_;
}

size_t LiveRateControl::loss_history_size() const {
  std::lock_guard lock(mutex_);
  return loss_history_.size();
}

uint32_t LiveRateControl::target_bps() const {
  std::lock_guard lock(mutex_);
  return target_bps_;
}

}  // namespace plax
