#pragma once

#include <plax/engine_types.hpp>

#include <algorithm>
#include <cstdint>

#include "engine/congestion/saturate.h"

namespace plax {

// The bounds and the current estimates of a session's sending rate.
struct SendRates {
  static constexpr uint32_t kMinPacingKbps = 10;
  static constexpr uint32_t kStartPacingKbps = 200;
  // The least that a controller is set to: enough for audio alone.
  static constexpr uint32_t kAudioOnlyMinBps = 50'000;

  explicit SendRates(const RateSettings& settings)
      : configured_video_min_kbps(settings.min_video_kbps),
        video_min_kbps(settings.min_video_kbps),
        video_max_kbps(settings.max_video_kbps),
        published_kbps(settings.max_video_kbps),
        min_bps(std::min(settings.min_video_kbps, 125u) * 2000) {}

  uint32_t ceiling_bps() const { return saturate<uint32_t>(int64_t{ceiling_kbps} * 1000); }
  // `rate` with room for what is lost at random.
  uint32_t compensated(double rate) const { return saturate<uint32_t>(rate * loss_compensation); }
  uint32_t allowed_bps() const { return std::min(delay_based_bps, loss_based_bps); }

  uint32_t configured_video_min_kbps;
  uint32_t video_min_kbps;  // what an encoder needs, and the most it is given
  uint32_t video_max_kbps;
  uint32_t published_kbps;       // all streams at their full quality
  uint32_t ceiling_kbps = 1200;  // no more is sent or probed for; follows the published streams
  uint32_t min_bps;              // the floor of the estimates
  uint32_t initial_bps = min_bps;
  uint32_t fixed_pacing_bps = min_bps;  // EncodeMode::kFixedRate only
  bool streams_known = false;           // the values above have been fitted to published streams

  uint32_t target_bps = min_bps;  // of the controller's last step
  uint32_t delay_based_bps = 200'000;
  uint32_t loss_based_bps = 1'200'000;

  // BbrSender only.
  uint32_t bandwidth_bps = min_bps;
  uint32_t pacing_bps = min_bps;
  float loss_compensation = 1;
};

}  // namespace plax
