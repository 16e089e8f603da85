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

// Turns the rates allocated to one stream into settings for its encoder. Every change of size
// costs a key frame, so the picture shrinks at once but grows with caution, the more so once it
// has had to shrink.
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

  explicit CodecSettingFilter(int32_t initial_fps) : current_{.fps = initial_fps} {}

  Result set_video_codec_rate(uint32_t kbps, VideoQosModel& model, const Limits& limits,
                              int64_t now_ms);

  // As last worked out; the encoder's rate is a smoothed form of it.
  const CodecSetting& current() const { return current_; }
  // The mean rate that the encoder was asked for since the last call.
  uint32_t take_mean_applied_kbps(int64_t now_ms);

 private:
  // False when a rise has to wait, and with it the frame rate that was meant for it.
  bool step_ratio(float ratio, bool follow_model, int64_t now_ms);
  std::optional<CodecSetting> release(bool rate_only, int64_t now_ms);
  void close_applied_interval(int64_t now_ms);

  CodecSetting current_;
  bool started_ = false;
  uint32_t average_in_kbps_ = 0;
  uint32_t last_model_kbps_ = 0;

  float model_ratio_ = 0;  // the last one adopted
  bool has_shrunk_ = false;
  int rises_seen_ = 0;
  int64_t last_rise_ms_ = 0;
  int64_t last_fall_ms_ = 0;

  std::optional<uint32_t> waiting_kbps_;
  int64_t last_release_ms_ = 0;
  uint32_t applied_kbps_ = 0;
  std::optional<int64_t> applied_since_ms_;
  PeriodMean applied_mean_;
};

}  // namespace plax
