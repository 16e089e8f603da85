#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/singleton.h"

namespace plax {

enum class TrackedFeature {
  kP2p,
  kMeeting,
  kBypass,
  kCallControlType,
  kSelfMute,
  kSwitchP2pType,
  kNetDetect,
  kCustomAudio,
  kCustomVideo,
  kAudioMix,
  kRecord,
  kAudioRecord,
  kHdAudio,
  kVideoQuality,
  kFps,
  kVideoMaxEncodeBitrate,
  kAudioScene,
  kVideoAdaptiveStrategy,
  kAns,
  kAgc,
  kDtx,
  kAec,
  kAwc,
  kAutoRotateRemoteVideo,
  kVideoCrop,
  kCustomVideoParam,
  kStartEarBack,
  kStartMixing,
  kSetAllUserAudioMute,
  kCustomAudioParam,
  kActor,
  kAlwaysKeepCalling,
  kStartRecording,
  kStartAudioRecording,
  kServerRecordAudio,
  kServerRecordVideo,
  kRecordModule,
};

// Records which features the application used during a call, for one report at its end.
// Thread-safe.
class EventTrackStatistic : public ubrik::Singleton<EventTrackStatistic> {
 public:
  EventTrackStatistic();

  // `value` is 1 for "used", or the state of a switch; `detail` is what was chosen.
  void SetItem(TrackedFeature feature, int value = 1);
  void SetItem(TrackedFeature feature, int value, int detail);
  void SetUid(uint64_t uid);

  // Starts the next call's record. The audio processing switches, the crop mode and the mute of all
  // playback outlast a call, and keep their values.
  void Reset(bool self_muted);

  std::string ToJson() const;

 private:
  struct EventTrackItem {
    int value = 0;
    std::string ext = {};
  };

  mutable std::mutex mutex_;
  int64_t start_time_ms_ = 0;
  uint64_t uid_ = 0;
  std::string app_key_;
  std::map<TrackedFeature, EventTrackItem> items_;
};

}  // namespace plax
