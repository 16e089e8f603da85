#include "sdk/cloud/compat_key_table.h"

#include "base/json.h"

namespace plax {

CompatKeyTable CompatKeyTable::FromDocument(std::string_view text, bool grey_channel) {
  const Json::Value root = json::parse(text).value_or(Json::Value());
  CompatKeyTable table;
  table.Parse("default", root);
  table.extra_applied = grey_channel && table.Parse("extra", root);
  return table;
}

bool CompatKeyTable::Parse(std::string_view section, const Json::Value& root) {
  const Json::Value& groups = json::member(root, section);
  if (!groups.isObject()) return false;
  const auto apply = [&](std::string_view name) {
    const Json::Value& group = json::member(groups, name);
    return !group.empty() && ApplyObject(group);
  };
  bool applied = apply("common");
  for (const std::string& name : groups.getMemberNames()) {
    if (!name.empty() && name != "common") applied |= apply(name);
  }
  return applied;
}

bool CompatKeyTable::ApplyObject(const Json::Value& group) {
  const auto take = [&]<typename T>(std::string_view key, T& value) {
    value = json::find_exact<T>(group, key).value_or(value);
  };
  take("audio.jitter.type", audio_jitter_type);
  take("video.init.bitrate", video_init_bitrate_mode);
  take("audio.music.qos", audio_music_qos);
  take("video.turn.off", video_turn_off);
  take("audio.min.keep.mode", audio_min_keep_mode);
  take("live.hd.audio.60ms", live_hd_audio_60ms);
  take("arq.mode", arq_mode);
  take("bwe.mode", bwe_mode);
  take("audio.statistic.20stuckthd", audio_stuck_threshold_20ms_frames);
  take("audio.statistic.60stuckthd", audio_stuck_threshold_60ms_frames);
  take("video.statistic.stuckthd", video_stuck_threshold_ms);
  take("video.avsync.mode", video_avsync_mode);
  return group.isObject();
}

}  // namespace plax
