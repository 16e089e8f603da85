// The video send rate: the share of the target that video may use, and the picture size and frame
// rate that the quality model gives for it.
#include <algorithm>

#include "base/engine_log.h"
#include "engine/live_push/live_rate_control.h"

namespace plax {
namespace {

// Room for audio beside the video, with its redundancy on top.
constexpr uint32_t kAudioReserveBps = 76500;
// Room for the packets' heads, beside audio and video.
constexpr uint32_t kHeaderReserveBps = 25000;
// What the audio leaves free of the rate when it is all there is: the heads of its packets. The
// figure in bit/s has the rounding of the one in kbit/s.
constexpr uint32_t kAudioHeadroomKbps = 12;
constexpr uint32_t kAudioHeadroomBps = 12500;
// Audio's rate when the rate leaves it nothing, and it may give way to video.
constexpr uint32_t kLeftoverAudioKbps = 15;
// Without pacing the rate is the loss-based estimate, and audio is assumed to take at least this,
// beside the room for heads and retransmissions that video leaves.
constexpr uint32_t kMinAudioWithoutPacingBps = 64000;
constexpr uint32_t kReserveWithoutPacingBps = 60000;
// A redundancy level adds a copy of the audio and 8 kbit/s of heads; 20 kbit/s goes to the heads
// of the audio itself.
constexpr uint32_t kRedundancyHeadKbps = 8;
constexpr uint32_t kAudioHeadKbps = 20;
// Video at or below these rates counts as low; device classes 4 and 5 (the configuration's OS
// type) encode acceptably at a lower rate.
constexpr uint32_t kLowBitrateKbps = 300;
constexpr uint32_t kLowBitrateKbpsSmallDevices = 75;
bool is_small_device(uint16_t video_class) {
  return video_class == 4 || video_class == 5;
}
// At its floor a push that keeps its resolution asks for half, and lets the frame rate give way.
constexpr uint32_t kFloorCutPercent = 50;

}  // namespace

std::optional<VideoSendRate> LiveRateControl::video_sendrate_set(int64_t now_ms) {
  const float old_ratio = size_filter_.ratio();
  const int32_t old_frame_rate = size_filter_.fps();
  const QosModes& modes = params_.modes;
  const bool audio_may_yield = modes.i_audioMode > modes.i_minKeepAudioMode;
  uint32_t video_k = 0;
  if (pacing_on_ && video_bw_delay_bps_ != 0 && video_bw_lost_bps_ != 0) {
    const uint32_t reserve_bps =
        kAudioReserveBps * static_cast<uint32_t>(100 + redundancy_percent_) / 100;
    const uint32_t send = video_bw_delay_bps_;
    const uint32_t send_k = send / 1000;
    const uint32_t candidate = send > kAudioHeadroomBps ? send_k - kAudioHeadroomKbps : 0;
    const uint32_t audio_cap = static_cast<uint32_t>(audio_.red + 1) * audio_.max_kbps;
    if (send_k <= audio_cap + kAudioHeadroomKbps) {
      audio_.target_kbps = audio_may_yield ? (candidate == 0 ? kLeftoverAudioKbps : candidate)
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
    if (bw_k < audio_.target_kbps + kAudioHeadroomKbps) {
      audio_.target_kbps = bw_k > kAudioHeadroomKbps ? bw_k - kAudioHeadroomKbps : 0;
    }
    const uint32_t video_bps =
        send >= reserve_bps + kHeaderReserveBps ? send - kHeaderReserveBps - reserve_bps : 0;
    if (long_jump_) fec_share_ = 0;
    video_k = trunc_u32((1 - fec_share_) * video_bps / 1000);
    if (last_feedback_ms_ == 0) last_feedback_ms_ = now_ms;
    if (now_ms - last_feedback_ms_ >= kFeedbackGapMs) video_bw_delay_bps_ = video_bw_lost_bps_;
  } else if (video_bw_lost_bps_ != 0 && !pacing_on_) {
    const auto red = static_cast<uint32_t>(audio_.red);
    const uint32_t audio_bps = std::max<uint32_t>(
        ((red + 1) * audio_.setting_kbps + red * kRedundancyHeadKbps + kAudioHeadKbps) * 1000,
        kMinAudioWithoutPacingBps);
    const uint32_t taken_bps = audio_bps + kReserveWithoutPacingBps;
    video_k = video_bw_lost_bps_ >= taken_bps ? (video_bw_lost_bps_ - taken_bps) / 1000 : 0;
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
  video_low_bitrate_ =
      video_k <=
      (is_small_device(settings_.video_class) ? kLowBitrateKbpsSmallDevices : kLowBitrateKbps);

  // A shared document must stay legible: what the model gives is taken at once, either way.
  const bool share_doc = params_.video.quality == VideoQuality::kShareDoc;
  const float last_rate = size_filter_.model_ratio();
  const bool had_shrunk = size_filter_.has_shrunk();
  const VideoQosModel::Choice choice = size_filter_.filter(
      video_k, model_, {.max_fps = max_frame_rate_cfg_, .follow_model = share_doc}, now_ms);
  ELOG_DETAIL(kDebug,
              "[VOIP]video_sendrate_set  last_rate = %f, current_rate = %f, current_send_rate = "
              "%u, current_frame_rate = %u  is_had_down_resolution %d",
              static_cast<double>(last_rate), static_cast<double>(choice.ratio), choice.kbps,
              static_cast<unsigned>(choice.fps), static_cast<int>(had_shrunk));

  video_k = clamp(video_k);
  if (params_.encode_mode == static_cast<int32_t>(EncodeMode::kSharp) &&
      video_rate_min_kbps_ >= 0 && video_k == static_cast<uint32_t>(video_rate_min_kbps_)) {
    video_k = video_k * kFloorCutPercent / 100;
    ELOG(kInfo, "core_info cutoff send_bitrate to:%d", static_cast<int>(video_k));
  }
  const int32_t frame_rate = size_filter_.fps();
  const float ratio = size_filter_.ratio();
  if (!force_rate_report_ && video_setting_kbps_ == video_k && frame_rate == old_frame_rate &&
      ratio == old_ratio) {
    return std::nullopt;
  }
  video_setting_kbps_ = video_k;
  force_rate_report_ = false;
  return VideoSendRate{video_k, frame_rate, ratio};
}

}  // namespace plax
