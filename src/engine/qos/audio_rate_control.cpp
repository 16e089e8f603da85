#include "engine/qos/audio_rate_control.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr uint32_t kWideBandHz = 48'000;
constexpr uint32_t kNarrowBandHz = 16'000;
constexpr uint32_t kLowestCodecKbps = 12;
// Below this, bits are better spent on fewer samples and fewer headers.
constexpr uint32_t kPoorCodecKbps = 20;
constexpr int64_t kFormatSwitchDelayMs = 30'000;
constexpr uint32_t kMaxRedLevel = 5;

int red_level_for(float loss_percent, bool wide_band) {
  // Loss above the first bound earns one copy, and reaching each further bound another.
  constexpr std::array kWideBandBounds{4.f, 10.f, 20.f, 35.f, 45.f};
  constexpr std::array kSpeechBounds{3.f, 8.f, 15.f, 25.f, 35.f};
  const auto& bounds = wide_band ? kWideBandBounds : kSpeechBounds;
  if (loss_percent <= bounds.front()) return 0;
  return static_cast<int>(std::ranges::upper_bound(bounds, loss_percent) - bounds.begin());
}

}  // namespace

AudioRateControl::AudioRateControl(const RateSettings& settings, const CallConditions& call,
                                   const OwnTransmissions& transmissions, QosNotices& notices)
    : settings_(settings),
      call_(call),
      transmissions_(transmissions),
      notices_(notices),
      fec_(settings),
      min_kbps_(settings.audio_min_kbps),
      max_kbps_(settings.audio_max_kbps),
      target_kbps_(max_kbps_),
      min_codec_kbps_(min_kbps_),
      codec_kbps_(4 * max_kbps_ / 5) {}

void AudioRateControl::configure() {
  sample_rate_hz_ = is_wide_band() ? kWideBandHz : kNarrowBandHz;
  packet_ms_ = is_wide_band() ? kShortPacketMs : kLongPacketMs;
  target_kbps_ = max_kbps_ = 5 * best_codec_kbps();
  min_kbps_ = min_codec_kbps_ = kLowestCodecKbps;
  ELOG(kInfo, "[VOIP]set_audio_min_max_kbps audio_kbps_max %d  audio_kbps_min %d", max_kbps_,
       min_kbps_);
}

void AudioRateControl::set_target_for_audio_only(uint32_t send_kbps) {
  const auto left_kbps = saturate<uint32_t>(send_kbps - demand().overhead_kbps());
  target_kbps_ = std::min(std::max(left_kbps, min_kbps_), max_kbps_);

  // Whole steps with a margin keep the encoder from following every wobble of the estimate.
  constexpr std::array<uint32_t, 11> kStepsKbps{15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 64};
  const auto copies = static_cast<uint32_t>(demand().copies());
  const auto too_high = std::ranges::find_if(
      kStepsKbps, [&](uint32_t step_kbps) { return target_kbps_ < step_kbps * copies + 5; });
  if (too_high != kStepsKbps.begin() && too_high != kStepsKbps.end()) {
    target_kbps_ = *std::prev(too_high) * copies;
  }
}

void AudioRateControl::update_audio_rate(float loss_percent, int32_t rtt_x8, int64_t now_ms) {
  if (call_.uses_red()) {
    update_audio_red_level(loss_percent, now_ms);
  } else {
    update_without_red(saturate<uint32_t>(std::ceil(loss_percent)), rtt_x8);
  }
}

void AudioRateControl::update_without_red(uint32_t loss_percent, int32_t rtt_x8) {
  const bool both_on_wifi =
      call_.net_type == NetType::kWifi && call_.peer_net_type == NetType::kWifi;
  const AudioFecControl::Decision decision = fec_.audio_sendrate_change_callback(
      loss_percent, rtt_x8, codec_kbps_,
      call_.bbr_mode ? std::optional(target_kbps_) : std::nullopt, both_on_wifi);
  red_level_ = 0;
  codec_kbps_ = decision.codec_kbps;
  if (decision.tell_encoder) notices_.post(&QosCallbacks::audio_codec_rate, codec_kbps_);
  if (decision.preset && transmissions_.audio()) {
    transmissions_.audio()->set_option(FecOption::kPreset, *decision.preset);
  }
}

void AudioRateControl::set_audio_packet_len(uint32_t ms) {
  if (ms == packet_ms_ || !notices_.post(&QosCallbacks::audio_packet_length, ms)) return;
  packet_ms_ = ms;
  ELOG(kInfo, "core_info [VOIP]audio packetlen is set to %d  audio_kbps_max is %u ", ms, max_kbps_);
}

void AudioRateControl::adapt_packet_length(bool in_slow_start, int64_t now_ms) {
  if (!is_wide_band()) return;
  const bool is_short = packet_ms_ == kShortPacketMs;
  const bool poor = average_codec_kbps_ < kPoorCodecKbps;
  const bool unsuited = is_short ? poor && !in_slow_start : !poor;
  if (!packet_length_timer_.held_longer_than(kFormatSwitchDelayMs, unsuited, now_ms)) return;
  packet_length_timer_.restart(now_ms);
  set_audio_packet_len(is_short ? kLongPacketMs : kShortPacketMs);
}

uint32_t AudioRateControl::best_codec_kbps() const {
  if (!is_wide_band()) return 20;
  return call_.modes.i_audioMode == 3 ? 64 : 48;
}

void AudioRateControl::update_audio_red_level(float loss_percent, int64_t now_ms) {
  const float expected_loss = follow_loss(loss_percent);
  red_level_ = red_level_for(expected_loss, is_wide_band());
  if (!call_.bbr_mode && call_.modes.i_audioMode <= call_.modes.i_minKeepAudioMode) {
    keep_fixed_share();
  }

  // Copies that the target cannot pay for are given up.
  const auto per_copy_kbps = [this] {
    return target_kbps_ / static_cast<uint32_t>(red_level_ + 1);
  };
  if (per_copy_kbps() <= min_codec_kbps_ && target_kbps_ > kPoorCodecKbps) {
    const uint32_t affordable = target_kbps_ / std::max(min_codec_kbps_, 1u);
    red_level_ = static_cast<int>(std::clamp(affordable, 1u, kMaxRedLevel + 1) - 1);
  }

  const uint32_t kbps = std::min(std::max(per_copy_kbps(), min_codec_kbps_), best_codec_kbps());
  average_codec_kbps_ =
      average_codec_kbps_ == 0 ? kbps : smooth_by_tenth(average_codec_kbps_, kbps);
  if (is_wide_band()) adapt_sample_rate(now_ms);
  set_codec_rate(kbps);

  if (!transmissions_.audio()) return;
  transmissions_.audio()->set_red_count(red_level_);
  ELOG_DETAIL(kTrace,
              "#audio_mode  audio_kbps_target:%d, packet_loss_rate %f   red_avg_packet_loss_rate "
              "%f loss_rate:%f, audio current_codec_rate %d kbps  red_level %d  ",
              target_kbps_, loss_percent, *smoothed_loss_, expected_loss, codec_kbps_, red_level_);
}

// The loss to protect against: the smoothed one, unless the latest is far above it.
float AudioRateControl::follow_loss(float loss_percent) {
  float smoothed = smoothed_loss_.value_or(loss_percent);
  const bool rising = loss_percent > smoothed;
  const float weight = rising && loss_percent < 30 ? 0.3f : 0.1f;
  smoothed += weight * (loss_percent - smoothed);
  if (rising) smoothed = std::max(smoothed, 0.6f * loss_percent);
  smoothed_loss_ = smoothed;

  const bool jumped =
      (smoothed > 0.001f && loss_percent > 1.5f * smoothed) || loss_percent > smoothed + 10;
  return jumped ? loss_percent : smoothed;
}

void AudioRateControl::keep_fixed_share() {
  const bool heavy_loss = red_level_ >= 4;
  max_kbps_ = heavy_loss ? 4 * settings_.audio_min_kbps
                         : saturate<uint32_t>(1.6 * settings_.audio_max_kbps);
  min_codec_kbps_ = heavy_loss ? 10 : settings_.audio_min_kbps;
  if (call_.modes.i_audioMode == 3) min_codec_kbps_ = 36;
  target_kbps_ = max_kbps_;
}

// A fall is taken at once, a large rise in steps.
void AudioRateControl::set_codec_rate(uint32_t kbps) {
  constexpr uint32_t kLargeRiseKbps = 5;
  if (told_codec_kbps_ != 0 && kbps >= told_codec_kbps_ + kLargeRiseKbps) {
    kbps = told_codec_kbps_ + (is_wide_band() ? kLargeRiseKbps : 1);
  }
  if (kbps != told_codec_kbps_) notices_.post(&QosCallbacks::audio_codec_rate, kbps);
  told_codec_kbps_ = codec_kbps_ = kbps;
}

void AudioRateControl::adapt_sample_rate(int64_t now_ms) {
  const bool poor = average_codec_kbps_ < kPoorCodecKbps;
  const uint32_t suited_hz = poor ? kNarrowBandHz : kWideBandHz;
  const bool unsuited = sample_rate_hz_ != 0 && sample_rate_hz_ != suited_hz;
  if (!sample_rate_timer_.held_longer_than(kFormatSwitchDelayMs, unsuited, now_ms)) return;
  sample_rate_timer_.restart(now_ms);
  ELOG_DETAIL(kDebug, "audio change to %dk, avg_codec_rate:%d", suited_hz / 1000,
              average_codec_kbps_);
  set_audio_sample_rate(suited_hz);
}

void AudioRateControl::set_audio_sample_rate(uint32_t hz) {
  if (!notices_.post(&QosCallbacks::audio_sample_rate, hz)) return;
  sample_rate_hz_ = hz;
  ELOG(kInfo, "[VOIP]audio sample rate is set to %d", hz);
}

}  // namespace plax
