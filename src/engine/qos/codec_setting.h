#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "engine/qos/averages.h"
#include "engine/qos/video_qos_model.h"

namespace plax {

// What a video encoder is told.
struct CodecSetting {
  uint32_t kbps = 0;
  int32_t fps = 0;
  float ratio = 1;

  bool operator==(const CodecSetting&) const = default;
};

// The caution that every change of a video encoder's picture size calls for, since each costs a
// key frame: the picture shrinks at once but grows back only after rises a second apart, and once
// it has had to shrink, a rise of the rate is smoothed before the quality model hears of it. The
// call's streams and the live push run this same filter, each with its own profile.
class VideoRateFilter {
 public:
  struct Profile {
    // Rises, a second apart, that a picture that has had to shrink waits for before it grows.
    int rises_to_grow_again;
    // Whether a rise is judged against the rate filtered last (true) or against what the model
    // made of it (false).
    bool rise_against_input;
    // Whether a change of the rate starts its smoothed value again from the new one.
    bool restart_average_on_change;
  };
  // A call's picture grows back at the second rise after a shrink.
  static constexpr Profile kCallProfile{
      .rises_to_grow_again = 2, .rise_against_input = false, .restart_average_on_change = false};
  // A push's only after half a minute of steady rises.
  static constexpr Profile kLivePushProfile{
      .rises_to_grow_again = 30, .rise_against_input = true, .restart_average_on_change = true};

  struct Limits {
    int32_t max_fps = std::numeric_limits<int32_t>::max();
    bool gradual_fps = false;   // by at most 2 a step
    bool follow_model = false;  // no caution about the size, as a shared document needs
  };

  VideoRateFilter(const Profile& profile, int32_t initial_fps)
      : profile_(profile), fps_(initial_fps) {}

  // Asks the model about `kbps`, filtered, and adopts what the caution allows of its answer;
  // returns the answer as the model gave it.
  VideoQosModel::Choice filter(uint32_t kbps, VideoQosModel& model, const Limits& limits,
                               int64_t now_ms);

  // What the encoder is to use.
  float ratio() const { return ratio_; }
  int32_t fps() const { return fps_; }
  void set_fps(int32_t fps) { fps_ = fps; }
  // The model's last ratio that was adopted, not cut to 1; 0 before the first.
  float model_ratio() const { return model_ratio_; }
  bool has_shrunk() const { return has_shrunk_; }

 private:
  // Adopts the model's ratio, or keeps the last one while a change has to wait.
  void step_ratio(float ratio, bool follow_model, int64_t now_ms);

  const Profile profile_;
  int32_t fps_;
  float ratio_ = 1;
  uint32_t average_kbps_ = 0;  // 0 until the first rate
  uint32_t last_input_kbps_ = 0;
  uint32_t last_model_kbps_ = 0;

  float model_ratio_ = 0;
  bool has_shrunk_ = false;
  int rises_seen_ = 0;
  int64_t last_rise_ms_ = 0;
  int64_t last_fall_ms_ = 0;
};

// Turns the rates allocated to one stream of a call into settings for its encoder: the size filter
// above, the stream's limits, and changes of the rate alone folded together when they come fast.
class CodecSettingFilter {
 public:
  struct Limits {
    uint32_t max_kbps = std::numeric_limits<uint32_t>::max();
    int32_t max_fps = std::numeric_limits<int32_t>::max();
    bool gradual_fps = false;   // by at most 2 a step
    bool follow_model = false;  // no caution about the size
  };

  struct Result {
    std::optional<CodecSetting> setting;  // nothing when the encoder need not be told
    bool starved = false;
  };

  explicit CodecSettingFilter(int32_t initial_fps)
      : size_filter_(VideoRateFilter::kCallProfile, initial_fps), current_{.fps = initial_fps} {}

  Result set_video_codec_rate(uint32_t kbps, VideoQosModel& model, const Limits& limits,
                              int64_t now_ms);

  // As last worked out; the encoder's rate is a smoothed form of it.
  const CodecSetting& current() const { return current_; }
  // The mean rate that the encoder was asked for since the last call.
  uint32_t take_mean_applied_kbps(int64_t now_ms);

 private:
  std::optional<CodecSetting> release(bool rate_only, int64_t now_ms);
  void close_applied_interval(int64_t now_ms);

  VideoRateFilter size_filter_;
  CodecSetting current_;
  bool started_ = false;

  std::optional<uint32_t> waiting_kbps_;
  int64_t last_release_ms_ = 0;
  uint32_t applied_kbps_ = 0;
  std::optional<int64_t> applied_since_ms_;
  PeriodMean applied_mean_;
};

}  // namespace plax
