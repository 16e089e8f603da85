#include "engine/qos/qos_params.h"

#include "base/engine_log.h"

namespace plax {
namespace {

VideoQosParam video_param_for(EncodeMode mode) {
  const auto one_resolution = [](int32_t min_fps, VideoQuality quality) {
    return VideoQosParam{.levels = {0},
                         .minFps = min_fps,
                         .minFpsOnMinResolution = min_fps,
                         .quality = quality,
                         .linear_qp_profile = true};
  };
  switch (mode) {
    case EncodeMode::kSmooth:
      return {.levels = {0, 1, 2, 3, 4}, .minFps = 15, .minFpsOnMinResolution = 15};
    case EncodeMode::kBalanced:
      return {.minFps = 10, .minFpsOnMinResolution = 10};
    case EncodeMode::kSharp:
      return one_resolution(5, VideoQuality::kNormal);
    case EncodeMode::kShareDoc: {
      VideoQosParam param = one_resolution(2, VideoQuality::kShareDoc);
      param.rate_factor_mode = RateFactorMode::kShareDoc;
      return param;
    }
    case EncodeMode::kFixedRate:
      return one_resolution(5, VideoQuality::kFixedRate);
  }
  return {};
}

}  // namespace

QosParams default_qos_params(EncodeMode mode, bool low_energy) {
  return {.video = video_param_for(mode),
          .modes = {.i_turnOffVideo = 3, .videoInitBitrateMode = 1, .i_minKeepAudioMode = 1},
          .strategy = {.adaptive_fec = !low_energy,
                       .retransmission = !low_energy,
                       .controller_path = !low_energy,
                       .fast_key_requests = !low_energy}};
}

QosModes checked_qos_modes(QosModes modes) {
  if (modes.i_turnOffVideo < 1 || modes.i_turnOffVideo > 5) {
    ELOG(kInfo, "[VOIP]  i_turnOffVideo is %d out_of_range, change to 3", modes.i_turnOffVideo);
    modes.i_turnOffVideo = 3;
  }
  if (modes.i_minKeepAudioMode < 0 || modes.i_minKeepAudioMode > 3) {
    ELOG(kInfo, "[VOIP] i_minKeepAudioMode  is %d out_of_range,  change to 3",
         modes.i_minKeepAudioMode);
    modes.i_minKeepAudioMode = 3;
  }
  if (modes.videoInitBitrateMode < 0 || modes.videoInitBitrateMode > 2) {
    ELOG(kInfo, "[VOIP] i_videoInitBitrateMode  is %d out_of_range,  change to 1",
         modes.videoInitBitrateMode);
    modes.videoInitBitrateMode = 1;
  }
  return modes;
}

}  // namespace plax
