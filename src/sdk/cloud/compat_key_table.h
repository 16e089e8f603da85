#pragma once

#include <json/json.h>

#include <string_view>

namespace plax {

// The tuning switches that the service can change per build, system and machine model, with their
// defaults. The document has the sections "default" and "extra"; each holds groups of keys.
struct CompatKeyTable {
  // "default" applied and, for a grey channel, "extra" on top. An unusable text gives the defaults.
  static CompatKeyTable FromDocument(std::string_view text, bool grey_channel);

  // Applies the group "common" and then the others by name. False when the section held none.
  bool Parse(std::string_view section, const Json::Value& root);
  // Takes the members that have their key's type. False unless `group` is an object.
  bool ApplyObject(const Json::Value& group);

  bool operator==(const CompatKeyTable&) const = default;

  bool extra_applied = false;

  int audio_jitter_type = 2;
  int video_init_bitrate_mode = 1;
  int audio_music_qos = 1;
  int video_turn_off = 3;
  int audio_min_keep_mode = 3;
  bool live_hd_audio_60ms = false;
  int arq_mode = 2;
  int bwe_mode = 1;
  int audio_stuck_threshold_20ms_frames = 80;
  int audio_stuck_threshold_60ms_frames = 120;
  int video_stuck_threshold_ms = 400;
  int video_avsync_mode = 1;
};

}  // namespace plax
