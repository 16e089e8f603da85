#pragma once

#include <cstdint>
#include <optional>

#include "engine/qos/audio_fec_control.h"
#include "engine/qos/averages.h"
#include "engine/qos/bitrate_allocation.h"
#include "engine/qos/call_conditions.h"
#include "engine/qos/own_transmissions.h"
#include "engine/qos/qos_notices.h"

namespace plax {

// Steers the audio encoder and the protection of its packets. The number of redundant copies (RED)
// follows the loss and the copies share audio's part of the bandwidth; sample rate and packet
// length give way when the rate per copy stays low.
class AudioRateControl {
 public:
  static constexpr uint32_t kShortPacketMs = 20;
  static constexpr uint32_t kLongPacketMs = 60;

  AudioRateControl(const RateSettings& settings, const CallConditions& call,
                   const OwnTransmissions& transmissions, QosNotices& notices);

  // Takes the ranges of the call's audio mode.
  void configure();

  // Audio's part of the bandwidth, for all copies together: as allocated beside video, or worked
  // out from the sending rate of a call without video.
  void set_target(uint32_t kbps) { target_kbps_ = kbps; }
  void set_target_for_audio_only(uint32_t send_kbps);

  // One step with RED where the call allows it, else with FEC.
  void update_audio_rate(float loss_percent, int32_t rtt_x8, int64_t now_ms);
  void update_without_red(uint32_t loss_percent, int32_t rtt_x8);
  void set_audio_packet_len(uint32_t ms);
  void adapt_packet_length(bool in_slow_start, int64_t now_ms);

  AudioDemand demand() const { return {red_level_, max_kbps_}; }
  int red_level() const { return red_level_; }
  float smoothed_loss_percent() const { return smoothed_loss_.value_or(-1); }
  uint32_t target_kbps() const { return target_kbps_; }
  uint32_t min_kbps() const { return min_kbps_; }
  uint32_t max_kbps() const { return max_kbps_; }
  uint32_t configured_max_kbps() const { return settings_.audio_max_kbps; }
  uint32_t codec_kbps() const { return codec_kbps_; }
  // The most that the encoder is ever given in this audio mode.
  uint32_t best_codec_kbps() const;
  uint32_t sample_rate_hz() const { return sample_rate_hz_; }
  uint32_t packet_ms() const { return packet_ms_; }
  const AudioFecControl& fec() const { return fec_; }

 private:
  bool is_wide_band() const { return call_.modes.i_audioMode == 2 || call_.modes.i_audioMode == 3; }
  void update_audio_red_level(float loss_percent, int64_t now_ms);
  float follow_loss(float loss_percent);
  void keep_fixed_share();
  void set_codec_rate(uint32_t kbps);
  void adapt_sample_rate(int64_t now_ms);
  void set_audio_sample_rate(uint32_t hz);

  const RateSettings settings_;
  const CallConditions& call_;
  const OwnTransmissions& transmissions_;
  QosNotices& notices_;
  AudioFecControl fec_;

  uint32_t min_kbps_;  // these three count all copies,
  uint32_t max_kbps_;
  uint32_t target_kbps_;
  uint32_t min_codec_kbps_;  // these one
  uint32_t codec_kbps_;
  uint32_t told_codec_kbps_ = 0;
  uint32_t average_codec_kbps_ = 0;

  int red_level_ = 0;
  std::optional<float> smoothed_loss_;
  uint32_t sample_rate_hz_ = 0;
  uint32_t packet_ms_ = 0;
  HoldTimer sample_rate_timer_;
  HoldTimer packet_length_timer_;
};

}  // namespace plax
