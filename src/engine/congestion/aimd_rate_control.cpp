/*
 * Keeps one target bitrate and moves it with each verdict on the network's state. ChangeBitrate
 * picks a raise, a cut or no change, and then clamps the result. Cuts also teach the control the
 * capacity of the path, and raises read it: they go by small steps while a capacity is known and
 * by a factor otherwise. The time of the last change, shared by both, scales the raises and spaces
 * repeated cuts.
 */
#include "engine/congestion/aimd_rate_control.h"

#include <algorithm>
#include <cmath>

#include "engine/congestion/saturate.h"

namespace plax {
namespace {

constexpr float kDecreaseFactor = 0.7f;

}  // namespace

uint32_t AimdRateControl::ChangeBitrate(BandwidthUsage usage, uint32_t incoming_bps,
                                        int64_t now_ms) {
  // A measured rate of 0 counts as unknown; taken literally, it would cut the target to the
  // minimum on overuse.
  if (incoming_bps == 0) incoming_bps = bitrate_bps_;
  int64_t next_bps = bitrate_bps_;
  if (usage == BandwidthUsage::kNormal) {
    // The first raise after another verdict starts its clock here, so the time spent holding or
    // cutting earns no increase.
    if (!increasing_) last_change_ms_ = now_ms;
    next_bps = Increased(static_cast<float>(incoming_bps) / 1000, now_ms);
    last_change_ms_ = now_ms;
  } else if (usage == BandwidthUsage::kOverusing) {
    next_bps = Decreased(incoming_bps);
    last_change_ms_ = now_ms;
  }
  increasing_ = usage == BandwidthUsage::kNormal;
  return bitrate_bps_ = Clamp(next_bps, incoming_bps);
}

bool AimdRateControl::TimeToReduceFurther(uint32_t incoming_bps, int64_t now_ms) const {
  return now_ms - last_change_ms_ >= std::clamp<int64_t>(rtt_ms_, 10, 200) ||
         incoming_bps < 0.5 * bitrate_bps_;
}

void AimdRateControl::Start(uint32_t incoming_bps) {
  if (!estimate_given_) bitrate_bps_ = incoming_bps;
}

void AimdRateControl::SetEstimate(uint32_t bps, int64_t now_ms) {
  bitrate_bps_ = Clamp(bps, bps);
  last_change_ms_ = now_ms;
  estimate_given_ = true;
}

void AimdRateControl::SetMinBitrate(uint32_t bps) {
  min_bps_ = bps;
  bitrate_bps_ = std::max(bitrate_bps_, bps);
}

void AimdRateControl::AddRttSample(int64_t rtt_ms) {
  // Integer smoothing with a weight of 1/8: from 200 ms, a sample of 280 gives (280 + 1400) / 8 =
  // 210.
  rtt_ms_ = (std::max<int64_t>(rtt_ms, 0) + 7 * rtt_ms_) / 8;
}

int64_t AimdRateControl::Increased(float incoming_kbps, int64_t now_ms) {
  // Traffic above the margin disproves the learned capacity, so growth turns multiplicative until
  // the next overuse sets a new one.
  if (capacity_kbps_ && incoming_kbps >= *capacity_kbps_ + CapacityMarginKbps()) {
    capacity_kbps_.reset();
  }
  const int64_t elapsed_ms = std::max<int64_t>(now_ms - last_change_ms_, 0);
  return bitrate_bps_ +
         (capacity_kbps_ ? AdditiveStep(elapsed_ms) : MultiplicativeStep(elapsed_ms));
}

int64_t AimdRateControl::Decreased(uint32_t incoming_bps) {
  overuse_seen_ = true;
  auto next_bps = saturate<uint32_t>(kDecreaseFactor * static_cast<float>(incoming_bps) + 0.5);
  // A cut must never raise the target. At a target of 500 kbps with 1000 incoming, 0.7 gives 700,
  // so a known capacity of 600 is used instead and gives 420.
  if (next_bps > bitrate_bps_) {
    if (capacity_kbps_) {
      next_bps = saturate<uint32_t>(kDecreaseFactor * *capacity_kbps_ * 1000 + 0.5);
    }
    next_bps = std::min(next_bps, bitrate_bps_);
  }

  const float incoming_kbps = static_cast<float>(incoming_bps) / 1000;
  // A rate below the margin points to a narrower path, so it replaces the mean instead of being
  // averaged in. At a mean of 1000 kbps and a variance of 0.4, the margin is 3 * sqrt(400) = 60.
  const bool same_path = capacity_kbps_ && incoming_kbps >= *capacity_kbps_ - CapacityMarginKbps();
  capacity_kbps_ = same_path ? 0.95f * *capacity_kbps_ + 0.05f * incoming_kbps : incoming_kbps;
  const float error_kbps = *capacity_kbps_ - incoming_kbps;
  const float variance = error_kbps * error_kbps / std::max(*capacity_kbps_, 1.f);
  capacity_variance_ = std::clamp(0.95f * capacity_variance_ + 0.05f * variance, 0.4f, 2.5f);
  return next_bps;
}

// About one packet per response time, for 30 frames a second cut into packets of 1200 bytes.
int64_t AimdRateControl::AdditiveStep(int64_t elapsed_ms) const {
  // At 300 kbps, a frame of 10,000 bits makes two packets of 5,000. With a round trip of 200 ms
  // the response time is 600 ms, so the rate grows by 8 bps per millisecond.
  const double frame_bits = bitrate_bps_ / 30.0;
  const double packet_bits = frame_bits / std::max(std::ceil(frame_bits / 9600), 1.0);
  const auto response_ms = static_cast<double>((rtt_ms_ + 100) * 2);
  return static_cast<int64_t>(std::max(4.0, packet_bits / response_ms)) * elapsed_ms;
}

int64_t AimdRateControl::MultiplicativeStep(int64_t elapsed_ms) const {
  double per_second = bitrate_bps_ < 400'000 ? 1.5 : 1.2;
  if (overuse_seen_) per_second = 1.08;
  // Capped at a second, so that a long gap between calls cannot earn a huge jump.
  const double seconds = static_cast<double>(std::min<int64_t>(elapsed_ms, 1000)) / 1000;
  return static_cast<int64_t>(std::max(1000.0, (std::pow(per_second, seconds) - 1) * bitrate_bps_));
}

// Three standard deviations.
float AimdRateControl::CapacityMarginKbps() const {
  return 3 * std::sqrt(capacity_variance_ * *capacity_kbps_);
}

// The rate may not run far ahead of what the path has been seen to carry.
uint32_t AimdRateControl::Clamp(int64_t bps, uint32_t incoming_bps) const {
  const int64_t limit_bps = std::max<int64_t>(int64_t{incoming_bps} * 3 / 2 + 10'000, 700'000);
  // A target already above the limit is kept, not cut; it just cannot rise. With 1 Mbps incoming
  // the limit is 1.51 Mbps.
  bps = std::min(bps, std::max<int64_t>(limit_bps, bitrate_bps_));
  return std::min(saturate<uint32_t>(std::max<int64_t>(bps, min_bps_)), kMaxBps);
}

}  // namespace plax
