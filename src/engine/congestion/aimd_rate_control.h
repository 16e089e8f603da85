#pragma once

#include <cstdint>
#include <optional>

#include "engine/congestion/network_types.h"

namespace plax {

// Turns the overuse detector's verdicts into a bitrate: up by a factor while the capacity is
// unknown, up by steps near the rate at which the path last filled, and down on overuse.
class AimdRateControl {
 public:
  uint32_t ChangeBitrate(BandwidthUsage usage, uint32_t incoming_bps, int64_t now_ms);
  // During a lasting overuse, a decrease gets a round trip to show its effect.
  bool TimeToReduceFurther(uint32_t incoming_bps, int64_t now_ms) const;

  // Begins at the measured rate, unless the owner has ever given an estimate.
  void Start(uint32_t incoming_bps);
  void SetEstimate(uint32_t bps, int64_t now_ms);
  void SetMinBitrate(uint32_t bps);
  void AddRttSample(int64_t rtt_ms);

  uint32_t bitrate_bps() const { return bitrate_bps_; }

 private:
  static constexpr uint32_t kMaxBps = 10'000'000;

  int64_t Increased(float incoming_kbps, int64_t now_ms);
  int64_t Decreased(uint32_t incoming_bps);
  int64_t AdditiveStep(int64_t elapsed_ms) const;
  int64_t MultiplicativeStep(int64_t elapsed_ms) const;
  float CapacityMarginKbps() const;
  uint32_t Clamp(int64_t bps, uint32_t incoming_bps) const;

  uint32_t bitrate_bps_ = kMaxBps;
  uint32_t min_bps_ = 10'000;
  int64_t rtt_ms_ = 200;
  int64_t last_change_ms_ = 0;
  bool increasing_ = false;
  bool estimate_given_ = false;
  bool overuse_seen_ = false;
  // The mean incoming rate at past overuses, and its variance divided by that mean.
  std::optional<float> capacity_kbps_;
  float capacity_variance_ = 0.4f;
};

}  // namespace plax
