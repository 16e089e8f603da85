#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/qos/averages.h"

namespace plax {

// A probed round trip, smoothed with a gain of 1/8 and kept as eight times its value in ms. The
// session marks it stale once a period, so that its readers notice when answers stop.
class SmoothedRtt {
 public:
  static constexpr int32_t kStale = -1;

  void update(int32_t rtt_ms) {
    const int32_t sample_ms = std::clamp(rtt_ms, 1, 1'000'000);
    const auto smoothed = [&](int32_t x8) {
      return x8 == 0 ? 8 * sample_ms : x8 + sample_ms - x8 / 8;
    };
    last_x8_ = smoothed(stale_ ? period_x8_ : last_x8_);
    period_x8_ = stale_ ? 8 * sample_ms : smoothed(period_x8_);
    stale_ = false;
  }
  void mark_stale() { stale_ = true; }

  // 0 before the first sample.
  int32_t x8() const { return stale_ ? kStale : last_x8_; }
  int32_t last_x8() const { return last_x8_; }

 private:
  int32_t last_x8_ = 0;
  int32_t period_x8_ = 0;  // over the samples of this period alone; seeds the next period
  bool stale_ = false;
};

// The round trip of the media, as delay feedback shows it.
class MediaRtt {
 public:
  void on_bbr_sample(int32_t rtt_ms) { follow(average_ms_, rtt_ms); }
  void on_gcc_sample(int32_t rtt_ms) {
    slow_average_ms_ = smooth_by_tenth(slow_average_ms_, rtt_ms);
    follow(slow_average_ms_, rtt_ms);
  }
  void set_average(int32_t rtt_ms) { average_ms_ = rtt_ms; }
  // Once a period: is a retransmission likely to come in time?
  void judge() { low_ = average_ms_ != 0 && average_ms_ < kLowRttLimitMs; }

  int32_t average_ms() const { return average_ms_; }
  bool is_low() const { return low_; }

 private:
  static constexpr int32_t kLowRttLimitMs = 300;

  // Up to the limit a rise counts at once, since relying on retransmission too long costs frames.
  void follow(int32_t average_ms, int32_t rtt_ms) {
    average_ms = smooth_by_tenth(average_ms, rtt_ms);
    average_ms_ = std::max(average_ms, std::min(rtt_ms, kLowRttLimitMs));
  }

  int32_t average_ms_ = 0;
  int32_t slow_average_ms_ = 0;
  bool low_ = false;
};

struct RoundTrips {
  MediaRtt media;
  SmoothedRtt peer;  // probes of the peer, or of the relay in a meeting
  int32_t first_rtt_ms = 0;
  // By how much the least round trip of the latest delay feedback exceeds the least the path has
  // shown: the time that our own packets wait in a queue on the way.
  int32_t standing_queue_ms = 0;
};

}  // namespace plax
