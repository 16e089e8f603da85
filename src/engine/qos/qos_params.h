// How the application wants quality traded against bitrate.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/protocol/qos_strategy.h"

namespace plax {

// The application's video strategy.
enum class EncodeMode : int32_t {
  kSmooth = 1,  // keeps the frame rate, and gives up resolution in up to four steps
  kBalanced = 2,
  kSharp = 3,  // keeps the resolution
  kShareDoc = 4,
  kFixedRate = 5,
};

enum class VideoQuality : int32_t { kHighest = 0, kShareDoc = 1, kFixedRate = 2, kNormal = 3 };
enum class RateFactorMode : int32_t { kNone = 0, kByStep = 1, kShareDoc = 3 };

// The settings of a VideoQosModel.
struct VideoQosParam {
  // The resolutions allowed, as steps (0 to 4) down the ladder of standard picture sizes.
  std::vector<int> levels{0, 2};
  int32_t min_dimension = 180;  // pixels; no level may make a side shorter
  int32_t minFps = 10;
  int32_t minFpsOnMinResolution = 5;
  VideoQuality quality = VideoQuality::kNormal;
  RateFactorMode rate_factor_mode = RateFactorMode::kNone;
  int32_t rate_factor_step = 2;    // with kByStep, each step takes 5 % off the bitrates
  bool linear_qp_profile = false;  // a frame's bits do not depend on the frame rate
  bool x264 = true;                // the other encoder needs 9 % more for the same quality
};

struct QosModes {
  int32_t i_turnOffVideo = 1;        // 1 to 5: how readily video gives way to audio under Gcc
  int32_t videoInitBitrateMode = 0;  // 0 to 2: how high the first bitrate is
  int32_t i_audioMode = 3;           // 0 and 1 speech, 2 wide band, 3 music
  int32_t i_minKeepAudioMode = 3;    // under Gcc, audio modes up to this one keep a fixed share
  int32_t i_use_rtmp_arq = 2;        // the retransmission mode that the session asks the relay for
};

struct QosParams {
  VideoQosParam video;
  QosModes modes;
  QosStrategy strategy;
};

// The usual settings for a mode; an unknown one gets the default video settings. `low_energy`
// switches rate control, retransmission and adaptive FEC off.
QosParams default_qos_params(EncodeMode mode, bool low_energy);

// Replaces values that are out of range, and logs them.
QosModes checked_qos_modes(QosModes modes);

}  // namespace plax
