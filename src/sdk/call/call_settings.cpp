/*
 * Turns the application's video quality into a resolution class and keeps it within two bounds:
 * the call's own limit and what the peer can take. Set applies a request against both, and
 * LimitToPeer lowers the current class when the peer's falls below it. The sizes of the simulcast
 * layers follow from the class in force.
 */
#include "sdk/call/call_settings.h"

#include "base/sdk_log.h"
#include "sdk/cloud/event_track.h"

namespace plax {
namespace {

// The application's values 5 (1280x720) and 6 (960x540) are out of order of size.
int QualityToStep(int quality) {
  if (quality == 5) return 6;
  if (quality == 6) return 5;
  return quality;
}

}  // namespace

// An unknown mode gives an empty list, not the single layer of the off mode.
std::vector<VideoSimulcastRes> GetSimulcastResList(int simulcast_mode) {
  switch (simulcast_mode) {
    case PLAX_SIMULCAST_OFF:
      return {VideoSimulcastRes::kHigh};
    case PLAX_SIMULCAST_TWO_LAYERS:
      return {VideoSimulcastRes::kHigh, VideoSimulcastRes::kLow};
    case PLAX_SIMULCAST_THREE_LAYERS:
      return {std::begin(kAllLayers), std::end(kAllLayers)};
    default:
      return {};
  }
}

// Neighbouring classes share a step, so 9 and 10 both give 6. Classes outside 1 to 11 give 0.
int ResolutionClassToQualityStep(int resolution_class) {
  switch (resolution_class) {
    case 1:
    case 2:
      return 1;
    case 3:
    case 4:
      return 2;
    case 5:
      return 3;
    case 6:
    case 7:
      return 4;
    case 8:
      return 5;
    case 9:
    case 10:
      return 6;
    case 11:
      return 7;
    default:
      return 0;
  }
}

bool VideoQualitySetting::Set(int quality, int simulcast_mode) {
  if (quality < 0 || quality > 7) return false;
  std::lock_guard lock(mutex_);
  int step = QualityToStep(quality);
  int level = VideoQualityToResolutionClass(step);
  const int maximum = VideoQualityToResolutionClass(max_step_);
  if (level > maximum) {
    // A request over the own limit is lowered to it and goes on, whereas one over the peer's class
    // is refused further down.
    log_warning("{0}, lv {1}(dimens {2}), video dimens {3}", "SetVideoQuality limit!!", step,
                maximum, level);
    step = max_step_;
    level = maximum;
  }
  // Checked after the limit, so a higher quality that was lowered to step 1 is refused under
  // simulcast too.
  if (simulcast_mode != PLAX_SIMULCAST_OFF && step == 1) {
    log_warning("[VoipClient] SetVideoQuality : mode :{0},qulity_lv {1} must > 180P",
                simulcast_mode, step);
    return false;
  }
  if (level > peer_resolution_class_) {
    log_warning("{0} {1}, is more than video_other_resolution {2}", "SetVideoQuality", quality,
                peer_resolution_class_);
    return false;
  }
  if (level != resolution_class_) {
    resolution_class_ = level;
    applied_step_ = step;
  }
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kVideoQuality, 1, applied_step_);
  return true;
}

void VideoQualitySetting::set_limit(int step) {
  std::lock_guard lock(mutex_);
  max_step_ = step;
}

int VideoQualitySetting::limit() const {
  std::lock_guard lock(mutex_);
  return max_step_;
}

// Only ever lowers the class in force. With class 9 in force, a peer at 6 brings it to 6 and step
// 4; if the peer later allows 9 again, the class stays at 6 until Set raises it.
bool VideoQualitySetting::LimitToPeer(int resolution_class) {
  std::lock_guard lock(mutex_);
  peer_resolution_class_ = resolution_class;
  if (resolution_class >= resolution_class_) return false;
  resolution_class_ = resolution_class;
  applied_step_ = ResolutionClassToQualityStep(resolution_class);
  return true;
}

int VideoQualitySetting::resolution_class() const {
  std::lock_guard lock(mutex_);
  return resolution_class_;
}

int VideoQualitySetting::applied_step() const {
  std::lock_guard lock(mutex_);
  return applied_step_;
}

PictureSize VideoQualitySetting::GetSimulcastLayerSize(VideoSimulcastRes layer) const {
  const PictureSize full = GetResolutionClassSize(resolution_class());
  switch (layer) {
    case VideoSimulcastRes::kMid:
      // The width follows the full picture's proportions: 1280x720 gives 640x360 here and 320x180
      // for the low layer.
      return {full.width * 360 / full.height, 360};
    case VideoSimulcastRes::kLow:
      return {full.width * 180 / full.height, 180};
    default:
      return full;
  }
}

int VideoSettings::GetFrameInterval() const {
  const int interval = frame_interval_ms;
  // Caps such a call at about 15 frames a second: an interval of 40 becomes 67, while 66 or more
  // stays as it is.
  if (live_frame_rate && has_members && interval < 66) return 67;
  return interval;
}

}  // namespace plax
