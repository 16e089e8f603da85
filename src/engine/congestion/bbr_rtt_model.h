#pragma once

#include <cstdint>
#include <optional>

#include "engine/congestion/network_types.h"
#include "engine/congestion/windowed_filter.h"

namespace plax {

// The round-trip times that one feedback shows, less the time its packets waited at the receiver.
struct RttSamples {
  int32_t smallest_ms = 0;
  int32_t largest_ms = 0;
};

// What BbrSender knows of the path's delay. Guarded by its owner's lock.
class BbrRttModel {
 public:
  // Samples a feedback with at least one packet result. Queueing on the way back is measured and
  // taken out: it delays the news, but says nothing about the path that our packets take.
  RttSamples on_feedback(const DelayFeedbackResult& feedback);
  // Called for the feedbacks that also gave a rate sample.
  void adopt(const RttSamples& samples);

  // Remember the newest packet sent while the pipe was overfull, or drained. When that packet is
  // acknowledged, its round trip shows the respective extreme.
  void mark_full(int64_t last_sent_sequence);
  void mark_drained(int64_t last_sent_sequence);
  void update_floor(const RttSamples& samples, int64_t last_acked_sequence);

  int32_t min_rtt_ms() const { return min_rtt_ms_; }  // 0 until known
  int32_t min_rtt_or_default_ms() const { return min_rtt_ms_ == 0 ? kDefaultRttMs : min_rtt_ms_; }
  int32_t spread_ms() const { return spread_ms_; }
  // The round trip that a window must cover on a path whose delay varies.
  int32_t jittered_rtt_ms() const { return floor_ms_ + spread_ms_; }
  int32_t excess_feedback_delay_ms() const { return excess_delay_ms_; }

 private:
  static constexpr int32_t kDefaultRttMs = 100;
  static constexpr int64_t kNoSample = 100'000'000;

  int64_t measure_excess_delay(int64_t now_ms, int64_t last_arrival_ms);

  WindowedFilter min_rtt_filter_{10'000, kNoSample};
  int32_t min_rtt_ms_ = 0;
  int32_t spread_ms_ = -1;  // -1 until the first sample
  int32_t floor_ms_ = 0;
  int32_t peak_ms_ = 0;
  int64_t full_marker_ = 0;  // long sequence numbers; 0 while unset
  int64_t drained_marker_ = 0;

  std::optional<int64_t> first_return_delay_ms_;
  WindowedFilter return_delay_baseline_{300'000, kNoSample};
  int32_t excess_delay_ms_ = 0;
};

}  // namespace plax
