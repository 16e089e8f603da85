// The video send rate: the share of the target that video may use, and the picture size and frame
// rate that the quality model gives for it.
#include <algorithm>

#include "base/engine_log.h"
#include "engine/live_push/live_rate_control.h"

namespace plax {
namespace {

constexpr uint32_t kAudioReserveBps = 76500;
constexpr uint32_t kHeaderReserveBps = 25000;
constexpr int32_t kResUpSteps = 30;  // Rising steps, a second apart, before the picture grows back.
constexpr uint32_t kLowBitrateKbps = 300;
constexpr uint32_t kLowBitrateKbpsSmallDevices = 75;

}  // namespace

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
    const uint32_t audio_cap = static_cast<uint32_t>(audio_.red + 1) * audio_.max_kbps;
    if (send_k <= audio_cap + 12) {
      audio_.target_kbps = audio_may_yield ? (candidate == 0 ? 15 : candidate)
                                           : std::max(candidate, audio_.max_kbps);
    } else {
      audio_.target_kbps = audio_cap;
    }
    if (voip_mode_ == VoipMode::kVideo && audio_may_yield) {
      audio_.target_kbps =
          std::min(audio_.target_kbps, trunc_u32(video_bw_delay_bps_ * 0.5 / 1000));
      audio_.target_kbps = std::max(audio_.target_kbps, audio_.min_kbps);
    }
    const uint32_t bw_k = rates_.bandwidth_bps / 1000;
    if (bw_k < audio_.target_kbps + 12) audio_.target_kbps = bw_k > 12 ? bw_k - 12 : 0;
    const uint32_t video_bps =
        send >= reserve_bps + kHeaderReserveBps ? send - kHeaderReserveBps - reserve_bps : 0;
    if (long_jump_) fec_share_ = 0;
    video_k = trunc_u32((1 - fec_share_) * video_bps / 1000);
    if (last_feedback_ms_ == 0) last_feedback_ms_ = now_ms;
    if (now_ms - last_feedback_ms_ >= kFeedbackGapMs) video_bw_delay_bps_ = video_bw_lost_bps_;
  } else if (video_bw_lost_bps_ != 0 && !pacing_on_) {
    const uint32_t base =
        std::max<uint32_t>((static_cast<uint32_t>(audio_.red + 1) * audio_.setting_kbps +
                            static_cast<uint32_t>(audio_.red) * 8 + 20) *
                               1000,
                           64000);
    video_k = video_bw_lost_bps_ >= base + 60000 ? (video_bw_lost_bps_ - base - 60000) / 1000 : 0;
    audio_.target_kbps = audio_.max_kbps;
  } else {
    audio_.target_kbps = audio_.max_kbps;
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
  const bool small_device = settings_.video_class == 4 || settings_.video_class == 5;
  video_low_bitrate_ = video_k <= (small_device ? kLowBitrateKbpsSmallDevices : kLowBitrateKbps);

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

  // A shared document must stay legible: what the model gives is taken at once, either way.
  const bool share_doc = params_.video.quality == VideoQuality::kShareDoc;
  if (share_doc && ratio < 1.0F) {
    ELOG(kInfo, "[VOIP]Share Doc Mode,Down Resolution,ResRate %f", static_cast<double>(ratio));
  }

  // A smaller picture is taken at once, a larger one only after steady rises.
  if (last_rate_ == 0) last_rate_ = ratio;
  if (ratio > last_rate_ && now_ms - res_up_time_ms_ > 1000) {
    ++res_up_count_;
    res_up_time_ms_ = now_ms;
    if (res_up_count_ == kResUpSteps || !is_had_down_resolution_) {
      res_rate_ = last_rate_ = ratio;
      frame_rate_ = fps;
      res_up_count_ = 0;
    }
  } else if (ratio < last_rate_ && now_ms - res_down_time_ms_ > 10) {
    res_down_time_ms_ = now_ms;
    res_rate_ = last_rate_ = ratio;
    frame_rate_ = fps;
    res_up_count_ = 0;
  } else {
    res_rate_ = last_rate_;
    frame_rate_ = fps;
  }
  if (share_doc) {
    res_rate_ = last_rate_ = ratio;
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

}  // namespace plax
