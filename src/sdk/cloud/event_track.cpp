#include "sdk/cloud/event_track.h"

#include <optional>

#include "base/json.h"
#include "base/time_util.h"
#include "base/version.h"
#include "sdk/config/plax_config.h"

namespace plax {
namespace {

using enum TrackedFeature;

constexpr int kNotApplicable = -1;
constexpr int kUnused = 0;
constexpr int kUsed = 1;
constexpr std::nullopt_t kCarriedOver = std::nullopt;

constexpr struct {
  TrackedFeature feature;
  const char* key;
  std::optional<int> after_reset;
} kFeatures[] = {
    {kP2p, "p2p", kUnused},
    {kMeeting, "meeting", kUnused},
    {kBypass, "bypass", kUnused},
    {kCallControlType, "call_control_type", kNotApplicable},
    {kSelfMute, "self_mute", kUnused},
    {kSwitchP2pType, "switch_p2p_type", kUnused},
    {kNetDetect, "net_detect", kUnused},
    {kCustomAudio, "custom_audio", kUnused},
    {kCustomVideo, "custom_video", kUnused},
    {kAudioMix, "audio_mix", kUnused},
    {kRecord, "record", kUnused},
    {kAudioRecord, "audio_record", kUnused},
    {kHdAudio, "hd_audio", kUnused},
    {kVideoQuality, "video_quality", kUnused},
    {kFps, "fps", kUnused},
    {kVideoMaxEncodeBitrate, "video_max_encode_bitrate", kUnused},
    {kAudioScene, "audio_scene", kNotApplicable},
    {kVideoAdaptiveStrategy, "video_adaptive_strategy", kUnused},
    {kAns, "ans", kCarriedOver},
    {kAgc, "agc", kCarriedOver},
    {kDtx, "dtx", kCarriedOver},
    {kAec, "aec", kCarriedOver},
    {kAwc, "awc", kCarriedOver},
    {kAutoRotateRemoteVideo, "auto_rotate_remote_video", kUsed},
    {kVideoCrop, "video_crop", kCarriedOver},
    {kCustomVideoParam, "custom_video_param", kUnused},
    {kStartEarBack, "start_ear_back", kUnused},
    {kStartMixing, "start_mixing", kUnused},
    {kSetAllUserAudioMute, "set_all_user_audio_mute", kCarriedOver},
    {kCustomAudioParam, "custom_audio_param", kUnused},
    {kActor, "actor", kUnused},
    {kAlwaysKeepCalling, "always_keep_calling", kNotApplicable},
    {kStartRecording, "start_recording", kUnused},
    {kStartAudioRecording, "start_audio_recording", kUnused},
    {kServerRecordAudio, "server_record_audio", kUnused},
    {kServerRecordVideo, "server_record_video", kUnused},
    {kRecordModule, "record_module", kUnused},
};

// Features of other clients, which the service expects in every report, spelt just so.
constexpr const char* kForeignKeys[] = {"self_mic_mute",
                                        "set_speaker",
                                        "beautify",
                                        "water_mark",
                                        "audio_samples",
                                        "video_samples",
                                        "pre_veiw_mirror",
                                        "code_mirror",
                                        "snap_shot",
                                        "display",
                                        "audroid_compatibility",
                                        "prefered_video_encoder",
                                        "prefered_video_decoder",
                                        "pure_video",
                                        "format",
                                        "start_with_back_camera",
                                        "video_capture_orientation",
                                        "focus_mode",
                                        "high_preview_quality",
                                        "change_ear_back_volume",
                                        "mixing_send_volume",
                                        "mixing_publish_volume",
                                        "seek_to_time"};

}  // namespace

EventTrackStatistic::EventTrackStatistic() {
  Reset(false);
  for (const TrackedFeature feature : {kAns, kAgc, kDtx, kAec, kAwc, kVideoCrop})
    SetItem(feature, kUnused);
}

void EventTrackStatistic::SetItem(TrackedFeature feature, int value) {
  const std::lock_guard lock(mutex_);
  items_[feature] = {value};
}

void EventTrackStatistic::SetItem(TrackedFeature feature, int value, int detail) {
  const std::lock_guard lock(mutex_);
  items_[feature] = {value, std::to_string(detail)};
}

void EventTrackStatistic::SetUid(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  uid_ = uid;
}

void EventTrackStatistic::Reset(bool self_muted) {
  const ClientSettings client = PLAXConfig::GetInstance()->client();
  const std::lock_guard lock(mutex_);
  start_time_ms_ = time_ms_ftime();
  uid_ = 0;
  app_key_ = client.app_key;
  for (const auto& row : kFeatures) {
    if (row.after_reset) items_[row.feature] = {*row.after_reset};
  }
  items_[kSelfMute].value = self_muted;
  items_[kRecordModule].ext = "0";
  if (client.tarsel_sdk)
    items_[kCallControlType].value = items_[kAlwaysKeepCalling].value = kUnused;
}

std::string EventTrackStatistic::ToJson() const {
  Json::Value root;
  root["ver"] = 1;
  root["sdk_ver"] = kSdkVersion;
  root["platform"] = "PC";
  for (const char* key : kForeignKeys) root[key]["value"] = kNotApplicable;

  const std::lock_guard lock(mutex_);
  root["time"] = start_time_ms_;
  root["uid"] = uid_;
  root["appkey"] = app_key_;
  for (const auto& row : kFeatures) {
    const auto item = items_.find(row.feature);
    if (item == items_.end()) continue;
    root[row.key]["value"] = item->second.value;
    if (!item->second.ext.empty()) root[row.key]["ext"] = item->second.ext;
  }
  return json::compact_line(root);
}

}  // namespace plax
