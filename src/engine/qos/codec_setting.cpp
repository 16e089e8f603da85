#include "engine/qos/codec_setting.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kRiseIntervalMs = 1000;
constexpr int64_t kFallIntervalMs = 10;
constexpr int kRisesToGrowAgain = 2;
constexpr int64_t kRateChangeIntervalMs = 50;
constexpr int32_t kGradualFpsStep = 2;

}  // namespace

CodecSettingFilter::Result CodecSettingFilter::set_video_codec_rate(uint32_t kbps,
                                                                    VideoQosModel& model,
                                                                    const Limits& limits,
                                                                    int64_t now_ms) {
  if (kbps == 0) return {};
  const bool first = !std::exchange(started_, true);
  average_in_kbps_ = first ? kbps : saturate<uint32_t>((7 * int64_t{average_in_kbps_} + kbps) / 8);
  const bool distrust_rise = has_shrunk_ && kbps >= last_model_kbps_;
  const VideoQosModel::Choice choice = model.GetResAndFps(distrust_rise ? average_in_kbps_ : kbps,
                                                          current_.ratio, now_ms, !has_shrunk_);
  last_model_kbps_ = choice.kbps;
  if (first) {
    model_ratio_ = choice.ratio;
    last_rise_ms_ = last_fall_ms_ = now_ms;
  }

  const CodecSetting previous = current_;
  if (step_ratio(choice.ratio, limits.follow_model, now_ms)) current_.fps = choice.fps;
  current_.ratio = std::min(model_ratio_, 1.f);
  if (!first && current_.ratio < previous.ratio) has_shrunk_ = true;
  current_.kbps = std::min(choice.kbps, limits.max_kbps);
  current_.fps = std::min(current_.fps, limits.max_fps);
  if (limits.gradual_fps) {
    current_.fps =
        std::clamp(current_.fps, previous.fps - kGradualFpsStep, previous.fps + kGradualFpsStep);
  }

  if (!first && current_ == previous) return {.starved = choice.starved};
  const bool rate_only = !first && current_.fps == previous.fps && current_.ratio == previous.ratio;
  return {release(rate_only, now_ms), choice.starved};
}

uint32_t CodecSettingFilter::take_mean_applied_kbps(int64_t now_ms) {
  close_applied_interval(now_ms);
  return saturate<uint32_t>(applied_mean_.take().value_or(0));
}

bool CodecSettingFilter::step_ratio(float ratio, bool follow_model, int64_t now_ms) {
  if (follow_model) {
    if (ratio < 1) ELOG(kInfo, "[VOIP]Share Doc Mode,Down Resolution,ResRate %f", ratio);
  } else if (ratio > model_ratio_ && now_ms - last_rise_ms_ > kRiseIntervalMs) {
    last_rise_ms_ = now_ms;
    if (has_shrunk_ && ++rises_seen_ < kRisesToGrowAgain) return false;
  } else if (ratio < model_ratio_ && now_ms - last_fall_ms_ > kFallIntervalMs) {
    last_fall_ms_ = now_ms;
  } else {
    return true;
  }
  model_ratio_ = ratio;
  rises_seen_ = 0;
  return true;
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
