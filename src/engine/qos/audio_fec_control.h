#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <optional>

namespace plax {

// Audio adaptation for peers and relays without redundant audio (RED): the FEC preset follows the
// loss, and the codec rate gives way to a long round trip or to loss that FEC cannot answer.
class AudioFecControl {
 public:
  struct Decision {
    std::optional<int> preset;  // for FecOption::kPreset
    uint32_t codec_kbps = 0;
    bool tell_encoder = false;
  };

  explicit AudioFecControl(const RateSettings& settings);

  // `rtt_x8` is 0 or less when unknown. `strong_presets` allows one beyond the usual strongest.
  Decision audio_sendrate_change_callback(uint32_t loss_percent, int32_t rtt_x8,
                                          uint32_t codec_kbps, std::optional<uint32_t> max_kbps,
                                          bool strong_presets);

  int level() const { return level_; }
  int32_t rtt_x8_or_default(int32_t rtt_x8) const { return rtt_x8 > 0 ? rtt_x8 : good_rtt_x8_; }
  // Over all steps so far; 0 without any.
  int32_t mean_rtt_x8() const { return steps_ == 0 ? 0 : static_cast<int32_t>(rtt_sum_ / steps_); }

 private:
  std::optional<uint32_t> rate_for_rtt(int32_t rtt_x8, uint32_t kbps);
  uint32_t lowered(uint32_t kbps, uint32_t percent);

  const uint32_t min_kbps_;
  const uint32_t max_kbps_;
  const int32_t bad_rtt_x8_;
  const int32_t good_rtt_x8_;

  int level_ = 1;
  int reports_below_level_ = 0;
  int reports_with_good_rtt_ = 0;
  std::optional<uint32_t> kbps_before_raise_;
  std::optional<uint32_t> told_kbps_;
  int64_t rtt_sum_ = 0;
  int64_t steps_ = 0;
};

}  // namespace plax
