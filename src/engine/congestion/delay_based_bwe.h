#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "engine/congestion/delay_feedback_builder.h"
#include "engine/congestion/network_types.h"
#include "engine/congestion/send_time_history.h"
#include "engine/protocol/media_messages.h"

namespace plax {

// Both ends of delay feedback for one session. As a sender it remembers what was sent and turns
// the receiver's reports into input for a congestion controller; as a receiver it collects arrival
// times and builds those reports. Thread-safe; reads the engine clock.
class PLAX_DelayBasedBwe {
 public:
  static constexpr int64_t kDefaultFeedbackIntervalMs = 100;

  // Sending. Call this just before a packet leaves, and hand the result to the controller.
  SentPacketInfo on_packet_sent(FeedbackStream stream, uint16_t sequence, size_t size);
  // How long a packet is remembered: 1 s (as at first) or 20 s. Feedback that takes longer is of no
  // use, so the short limit leaves the controller blind behind a long queue.
  void set_history_age_limit(bool short_limit);

  DelayFeedbackResult on_delay_feedback(const UdpRcvDeltaFB& message);
  DelayFeedbackResult on_delay_feedback_v2(const TransportWideDeltaFB& message);

  // The share of bytes lost during the last round trip, 0 to 1.
  float get_loss_rate() const;
  // Packets since `reset_counters`: of the four per-stream histories, and of the transport-wide.
  LossCounts get_delay_based_result() const;
  LossCounts get_loss_based_result() const;
  void reset_counters();

  // Receiving.
  void on_packet_received(FeedbackStream stream, uint32_t sequence);
  void set_feedback_interval(int64_t interval_ms);
  // `fast` uses the default interval whatever has been set.
  bool time_to_send_feedback(bool fast) const;
  std::optional<UdpRcvDeltaFB> build_feedback();
  std::optional<TransportWideDeltaFB> build_feedback_v2();

 private:
  // `reports[i]` answers `histories[i]`.
  DelayFeedbackResult digest(uint32_t base_time, std::span<const ByteView> reports,
                             std::span<SendTimeHistory> histories);
  int64_t unwrap_base_time_us(uint32_t base_time);
  void sample_delivery(const PacketFeedback& newest, std::span<const SendTimeHistory> histories);

  mutable std::mutex mutex_;  // guards everything below
  std::array<SendTimeHistory, kFeedbackSlots + 1> histories_;
  int64_t last_long_sequence_ = 0;
  RateSamplePoint newest_acknowledged_;
  int64_t bytes_in_flight_ = 0;
  int64_t delivery_kbps_ = 0;
  float loss_fraction_ = 0;
  std::optional<uint32_t> last_base_time_;
  int64_t last_base_time_us_ = 0;

  DelayFeedbackBuilder builder_;
  int64_t feedback_interval_ms_ = kDefaultFeedbackIntervalMs;
};

}  // namespace plax
