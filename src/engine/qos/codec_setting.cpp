#include "engine/qos/codec_setting.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kRiseIntervalMs = 1000;
constexpr int64_t kFallIntervalMs = 10;
constexpr int64_t kRateChangeIntervalMs = 50;
constexpr int32_t kGradualFpsStep = 2;

}  // namespace

VideoQosModel::Choice VideoRateFilter::filter(uint32_t kbps, VideoQosModel& model,
                                              const Limits& limits, int64_t now_ms) {
  const bool first = average_kbps_ == 0;
  average_kbps_ = first ? kbps : saturate<uint32_t>((7 * int64_t{average_kbps_} + kbps) / 8);
  if (first) last_rise_ms_ = last_fall_ms_ = now_ms;
  const uint32_t rise_reference_kbps =
      profile_.rise_against_input ? last_input_kbps_ : last_model_kbps_;
  const bool distrust_rise = has_shrunk_ && kbps >= rise_reference_kbps;
  const VideoQosModel::Choice choice =
      model.GetResAndFps(distrust_rise ? average_kbps_ : kbps, ratio_, now_ms, !has_shrunk_);
  if (profile_.restart_average_on_change && kbps != last_input_kbps_) average_kbps_ = kbps;
  last_model_kbps_ = choice.kbps;
  if (model_ratio_ == 0) model_ratio_ = choice.ratio;

  const float previous_ratio = ratio_;
  const int32_t previous_fps = fps_;
  step_ratio(choice.ratio, limits.follow_model, now_ms);
  // The model's frame rate is meant for the size it chose. While the caution keeps the size that
  // the stream has, it gets the frame rate for that one: a picture held small at the frame rate of
  // a large one would skip frames for nothing.
  fps_ = model_ratio_ == choice.ratio ? choice.fps : choice.current_fps;
  ratio_ = std::min(model_ratio_, 1.f);
  if (last_input_kbps_ != 0 && ratio_ < previous_ratio) has_shrunk_ = true;
  last_input_kbps_ = kbps;
  fps_ = std::min(fps_, limits.max_fps);
  if (limits.gradual_fps) {
    fps_ = std::clamp(fps_, previous_fps - kGradualFpsStep, previous_fps + kGradualFpsStep);
  }
  return choice;
}

void VideoRateFilter::step_ratio(float ratio, bool follow_model, int64_t now_ms) {
  if (follow_model) {
    if (ratio < 1) ELOG(kInfo, "[VOIP]Share Doc Mode,Down Resolution,ResRate %f", ratio);
  } else if (ratio > model_ratio_ && now_ms - last_rise_ms_ > kRiseIntervalMs) {
    last_rise_ms_ = now_ms;
    if (has_shrunk_ && ++rises_seen_ < profile_.rises_to_grow_again) return;
  } else if (ratio < model_ratio_ && now_ms - last_fall_ms_ > kFallIntervalMs) {
    last_fall_ms_ = now_ms;
  } else {
    return;
  }
  model_ratio_ = ratio;
  rises_seen_ = 0;
}

CodecSettingFilter::Result CodecSettingFilter::set_video_codec_rate(uint32_t kbps,
                                                                    VideoQosModel& model,
                                                                    const Limits& limits,
                                                                    int64_t now_ms) {
  if (kbps == 0) return {};
  const bool first = !std::exchange(started_, true);
  const CodecSetting previous = current_;
  const VideoQosModel::Choice choice = size_filter_.filter(kbps, model,
                                                           {.max_fps = limits.max_fps,
                                                            .gradual_fps = limits.gradual_fps,
                                                            .follow_model = limits.follow_model},
                                                           now_ms);
  // Once the picture has shrunk, the model may have judged a smoothed rate that still remembers a
  // wider path; that helps it decide on the size, but the encoder must not spend more than the
  // stream was given.
  current_ = {.kbps = std::min({choice.kbps, kbps, limits.max_kbps}),
              .fps = size_filter_.fps(),
              .ratio = size_filter_.ratio()};

  if (!first && current_ == previous) return {.starved = choice.starved};
  const bool rate_only = !first && current_.fps == previous.fps && current_.ratio == previous.ratio;
  return {release(rate_only, now_ms), choice.starved};
}

uint32_t CodecSettingFilter::take_mean_applied_kbps(int64_t now_ms) {
  close_applied_interval(now_ms);
  return saturate<uint32_t>(applied_mean_.take().value_or(0));
}

// Changes of the rate alone that come in quick succession are folded into one.
std::optional<CodecSetting> CodecSettingFilter::release(bool rate_only, int64_t now_ms) {
  const int64_t earlier_kbps = waiting_kbps_.value_or(current_.kbps);
  waiting_kbps_ = saturate<uint32_t>((3 * earlier_kbps + 7 * int64_t{current_.kbps}) / 10);
  if (rate_only && now_ms - last_release_ms_ < kRateChangeIntervalMs) return std::nullopt;

  close_applied_interval(now_ms);
  applied_kbps_ = *std::exchange(waiting_kbps_, std::nullopt);
  last_release_ms_ = now_ms;
  return CodecSetting{applied_kbps_, current_.fps, current_.ratio};
}

void CodecSettingFilter::close_applied_interval(int64_t now_ms) {
  const int64_t since_ms = std::exchange(applied_since_ms_, now_ms).value_or(now_ms);
  applied_mean_.add(applied_kbps_, static_cast<double>(now_ms - since_ms));
}

}  // namespace plax
