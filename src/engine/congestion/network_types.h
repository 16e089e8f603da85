// The records that pass between the delay-feedback estimator, a congestion controller and their
// owner. Times are milliseconds of the engine clock.
#pragma once

#include <cstdint>
#include <vector>

namespace plax {

struct SentPacketInfo {
  int64_t send_time_ms = 0;
  int64_t long_sequence = 0;  // as returned by PLAX_DelayBasedBwe::on_packet_sent
  uint32_t size = 0;
};

// The newest packet known to have arrived. Every packet remembers the point that held when it
// left; what was delivered between that point and the packet itself gives a rate sample.
struct RateSamplePoint {
  int64_t long_sequence = 0;  // 0: nothing acknowledged yet
  int64_t send_time_ms = 0;
  int64_t arrival_time_ms = 0;
};

// A packet that the receiver has acknowledged.
struct PacketFeedback {
  int64_t long_sequence = 0;  // the sender's count over all its streams, from 1
  int64_t send_time_ms = 0;
  int64_t arrival_time_ms = 0;  // the receiver's clock, shifted once to lie near ours
  uint32_t payload_size = 0;
  RateSamplePoint snapshot;
};

// What one feedback message says. Without packet results the message was of no use, and every
// other field is 0.
struct DelayFeedbackResult {
  int64_t time_ms = 0;
  uint32_t bytes_in_flight = 0;
  uint32_t bytes_acknowledged = 0;
  uint32_t delivery_rate_bps = 0;
  float loss_percent = 0;
  std::vector<PacketFeedback> packet_results;  // in send order
};

// A controller's answer to a feedback. Each controller fills its own fields only.
struct NetworkControlUpdate {
  // BbrSender
  float loss_compensation = 0;  // how much more must be sent for the bandwidth to arrive
  uint32_t bandwidth_bps = 0;
  int32_t min_rtt_ms = 0;
  int32_t smallest_rtt_sample_ms = 0;
  uint32_t bytes_in_flight = 0;
  int32_t largest_rtt_sample_ms = 0;
  uint32_t delivery_rate_bps = 0;
  int32_t excess_feedback_delay_ms = 0;  // queueing on the way back from the receiver
  int32_t random_loss_percent = 0;
  // Gcc
  uint32_t target_bps = 0;  // 0: this feedback ran no rate-control step
};

enum class BandwidthUsage { kNormal, kUnderusing, kOverusing };

struct UsageState {
  BandwidthUsage usage = BandwidthUsage::kNormal;
  int64_t duration_ms = 0;
};

}  // namespace plax
