#include "engine/qos/qos_state.h"

#include <algorithm>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

// Nothing for settings that are no mode's, such as those for a shared document.
std::optional<EncodeMode> quality_mode_of(const VideoQosParam& param) {
  if (param.levels.size() == 5) return EncodeMode::kSmooth;
  if (param.levels.size() == 2) return EncodeMode::kBalanced;
  if (param.levels.size() != 1) return std::nullopt;
  if (param.quality == VideoQuality::kNormal) return EncodeMode::kSharp;
  if (param.quality == VideoQuality::kFixedRate) return EncodeMode::kFixedRate;
  return std::nullopt;
}

}  // namespace

QosState::QosState(const SessionConfig& config, QosCallbacks callbacks, PacedSender& session_pacer)
    : call{.meeting_mode = config.meeting,
           .bbr_mode = config.use_bbr,
           .no_arq = config.no_arq,
           .rtmp_live = config.live.enabled,
           .audience_mode = config.audience,
           .voip_mode = config.call_mode,
           .net_type = config.net_type,
           // A meeting's other end is the relay, which is well connected.
           .peer_net_type = config.meeting ? NetType::kWifi : NetType::kUnknown},
      notices(std::move(callbacks)),
      rates(config.rates),
      audio(config.rates, call, transmissions, notices),
      pacer(session_pacer),
      controller(config.use_bbr ? BbrNetworkControllerFactory().Create()
                                : GccNetworkControllerFactory().Create()) {}

void QosState::configure(const QosParams& params) {
  // Rates start as on a good network, whatever the device says; the estimate corrects that.
  call.net_type = NetType::kWifi;
  ELOG(kInfo, "[VOIP] netType is %d  videoInitBitrateMode %d", static_cast<int>(call.net_type),
       params.modes.videoInitBitrateMode);
  call.strategy = params.strategy;
  call.modes = checked_qos_modes(params.modes);
  ELOG(kInfo,
       "[VOIP] netType is %d  videoInitBitrateMode %d  i_turnOffVideo %d   i_audioMode %d  "
       "i_minKeepAudioMode %d",
       static_cast<int>(call.net_type), call.modes.videoInitBitrateMode, call.modes.i_turnOffVideo,
       call.modes.i_audioMode, call.modes.i_minKeepAudioMode);

  streams.param() = params.video;
  const VideoQosParam& video = params.video;
  min_fps_on_min_res =
      video.minFps != 0 && video.minFpsOnMinResolution != 0 ? video.minFpsOnMinResolution : 10;
  call.video_quality_mode = quality_mode_of(params.video).value_or(call.video_quality_mode);
  call.share_doc = params.video.quality == VideoQuality::kShareDoc;
  if (call.share_doc) {
    ELOG(kInfo, "[VOIP] Share Doc mode");
    if (transmissions.audio()) transmissions.audio()->set_fec_version(0);
  }
  audio.configure();

  if (!call.strategy.controller_path || estimator) return;
  estimator = std::make_unique<PLAX_DelayBasedBwe>();
  estimator->set_history_age_limit(call.no_arq);
  controller->set_min_bitrate(rates.min_bps);
}

void QosState::note_feedback() {
  call.is_recv_feedback = true;
  last_feedback_ms = now_ms();
}

bool QosState::feedback_has_stopped() {
  constexpr int64_t kFeedbackTimeoutMs = 5000;
  if (last_feedback_ms == 0) last_feedback_ms = now_ms();
  return now_ms() - last_feedback_ms >= kFeedbackTimeoutMs;
}

ProtectionInputs QosState::protection() const {
  return {call, loss.figures(), call.arq_usable && rtt.media.is_low()};
}

void QosState::update_remain_loss(bool full) {
  constexpr int32_t kMinRttMs = 30;
  rtt.media.set_average(std::max(rtt.media.average_ms(), kMinRttMs));
  loss.update_remain_loss(full, rtt.media.average_ms(), low_bandwidth);
}

void QosState::update_audio_rate() {
  audio.update_audio_rate(loss.figures().cur_lr, rtt.peer.x8(), now_ms());
}

LossCounts QosState::loss_counts() const {
  return call.use_transport_wide_feedback() ? estimator->get_loss_based_result()
                                            : estimator->get_delay_based_result();
}

void QosState::set_link_state(int32_t rtt_ms, bool is_low_bandwidth) {
  low_bandwidth = is_low_bandwidth;
  transmissions.set_link_state(saturate<uint32_t>(rtt_ms), is_low_bandwidth);
}

}  // namespace plax
