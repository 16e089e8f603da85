#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/qos/overuse_frame_detector.h"
#include "engine/qos/qos_params.h"
#include "engine/qos/sliding_minimum.h"

namespace plax {

inline constexpr int kFullHdPixels = 1920 * 1080;

// Predicts the quantiser (QP) at which an encoder will run for a bitrate, a frame rate and a
// picture size. From that follow the bitrates that a stream needs, and the resolution and frame
// rate that suit the bitrate it gets. Not thread-safe.
class VideoQosModel {
 public:
  struct Choice {
    uint32_t kbps = 0;  // less than offered while an overused encoder keeps the picture small
    int32_t fps = 0;
    float ratio = 1;       // of the registered width and height
    bool starved = false;  // the current resolution looks bad even at the lowest frame rate
    // The frame rate for the resolution given as current, for a caller that keeps that one
    // rather than take `ratio`.
    int32_t current_fps = 0;
  };

  // False, and the settings stay, for a record without levels. A model that is once not `enabled`
  // knows no bitrate above 300 kbit/s.
  bool set_param(const VideoQosParam& param, bool enabled = true);
  // Returns the bitrate in kbit/s for good quality. A floor of 0 keeps that of the settings.
  uint32_t set_resolution(uint32_t width, uint32_t height, int32_t fps, int32_t minFps = 0,
                          int32_t minFpsOnMinResolution = 0);
  void set_rate_factor_step(int32_t step) { param_.rate_factor_step = step; }
  void set_adaptation(OveruseDetectorProcess adaptation) { adaptation_ = adaptation; }

  // The kbit/s for acceptable quality: at the full size, and at the smallest one.
  uint32_t get_min_bitrate() const { return GetAdaptMinBitrate(param_.minFps); }
  uint32_t GetAdaptMinBitrate(int32_t fps) const;
  uint32_t get_min_bitrate_at_smallest_size() const;

  // A stream that has had to shrink before (`not_falling` false) needs more to grow again.
  Choice GetResAndFps(uint32_t kbps, float current_ratio, int64_t now_ms, bool not_falling);
  // 1 to 51.
  int predict_qp(uint32_t kbps, int32_t fps, double scale) const;

  bool held_down_by_overuse() const { return m_last_overuse_res_ > 0; }

 private:
  // A level is an index into `scales_`; a higher one is a smaller picture.
  int smallest_level() const { return static_cast<int>(scales_.size()) - 1; }
  double scale_of(int level) const { return scales_[static_cast<size_t>(level)]; }
  int nearest_level(float ratio) const;
  int32_t fps_floor(int level) const;
  int32_t frame_rate_for(uint32_t net_kbps, int level) const;
  int search_larger(int level, uint32_t kbps, int target_qp) const;
  int search_smaller(int level, uint32_t kbps, int target_qp) const;
  int adapt_to_encoder_load(int current, int wanted, int64_t now_ms);

  std::optional<uint32_t> search_bitrate(uint32_t step_kbps, int32_t fps, double scale,
                                         int target_qp) const;
  double rate_factor() const;
  bool is_full_hd() const;
  void compute_scale_candidates();

  VideoQosParam param_{.levels = {0}};
  bool enabled_ = true;
  uint32_t max_kbps_ = 4000;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  int32_t fps_ = 0;
  std::vector<double> scales_{1.0};  // descending, never empty
  SlidingMinimum recent_kbps_{30'000};

  OveruseDetectorProcess adaptation_ = OveruseDetectorProcess::ADAPT_HOLD;
  int m_last_overuse_res_ = 0;
  int64_t overuse_time_ms_ = 0;
  int64_t up_time_ms_ = 0;
};

}  // namespace plax
