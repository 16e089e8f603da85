#include "engine/qos/audio_fec_control.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"
#include "engine/congestion/saturate.h"

namespace plax {
namespace {

constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 3;
constexpr int kReportsToRelax = 3;
constexpr uint32_t kRaisePercent = 10;
constexpr uint32_t kCutForLossPercent = 50;
constexpr uint32_t kCutForRttPercent = 20;

int loss_level(uint32_t percent) {
  return (percent > 2) + (percent > 10) + (percent > 20);
}

int rtt_level(int64_t percent_of_bad) {
  return percent_of_bad > 150 ? 7 : (percent_of_bad > 50) + (percent_of_bad > 100);
}

int32_t times_eight(uint32_t ms) {
  return saturate<int32_t>(int64_t{ms} * 8);
}

}  // namespace

AudioFecControl::AudioFecControl(const RateSettings& settings)
    : min_kbps_(settings.audio_min_kbps),
      max_kbps_(settings.audio_max_kbps),
      bad_rtt_x8_(settings.rtt_base_ms == 0 ? 500 : times_eight(settings.rtt_base_ms)),
      good_rtt_x8_(times_eight(settings.rtt_default_ms)) {}

AudioFecControl::Decision AudioFecControl::audio_sendrate_change_callback(
    uint32_t loss_percent, int32_t rtt_x8, uint32_t codec_kbps, std::optional<uint32_t> max_kbps,
    bool strong_presets) {
  rtt_x8 = rtt_x8_or_default(rtt_x8);
  rtt_sum_ += rtt_x8;
  ++steps_;

  Decision decision;
  std::optional<uint32_t> new_kbps;
  if (loss_level(loss_percent) >= level_) {
    if (level_ < kMaxLevel) {
      decision.preset = ++level_;
    } else {
      new_kbps = lowered(codec_kbps, kCutForLossPercent);
    }
    if (strong_presets) decision.preset = level_ + 1;
    reports_below_level_ = reports_with_good_rtt_ = 0;
    kbps_before_raise_.reset();
  } else {
    if (++reports_below_level_ == kReportsToRelax) {
      reports_below_level_ = 0;
      if (level_ > kMinLevel) decision.preset = --level_;
    }
    new_kbps = rate_for_rtt(rtt_x8, codec_kbps);
  }

  decision.codec_kbps = new_kbps.value_or(codec_kbps);
  if (max_kbps) decision.codec_kbps = std::min(decision.codec_kbps, *max_kbps);
  decision.tell_encoder = new_kbps && told_kbps_ != decision.codec_kbps;
  if (decision.tell_encoder) {
    told_kbps_ = decision.codec_kbps;
    ELOG(kInfo,
         "[VOIP] FEC_mode audio_sendrate_change_callback, lost level = %d, fec level = %d, "
         "rtt level = %d, rtt = %d, current codec rate is %d",
         loss_level(loss_percent), level_, rtt_level(int64_t{rtt_x8} * 100 / bad_rtt_x8_), rtt_x8,
         decision.codec_kbps);
  }
  return decision;
}

std::optional<uint32_t> AudioFecControl::rate_for_rtt(int32_t rtt_x8, uint32_t kbps) {
  const bool bad = rtt_x8 >= bad_rtt_x8_;
  reports_with_good_rtt_ = !bad && rtt_x8 <= good_rtt_x8_ ? reports_with_good_rtt_ + 1 : 0;
  if (bad) return lowered(kbps, kCutForRttPercent);
  if (reports_with_good_rtt_ < kReportsToRelax) return std::nullopt;

  reports_with_good_rtt_ = 0;
  kbps_before_raise_ = kbps;
  if (kbps >= max_kbps_) return std::nullopt;
  return std::min(kbps * (100 + kRaisePercent) / 100, max_kbps_);
}

// Trouble right after a raise only takes the raise back.
uint32_t AudioFecControl::lowered(uint32_t kbps, uint32_t percent) {
  const uint32_t before_kbps = std::exchange(kbps_before_raise_, std::nullopt).value_or(kbps);
  return before_kbps != kbps ? before_kbps : std::max(kbps * (100 - percent) / 100, min_kbps_);
}

}  // namespace plax
