// Estimates how much delay retransmission adds to a received stream, so that its jitter buffer
// waits long enough. Thread-safe, as a member's video transmissions share one. It does nothing
// until it has a callback, which it calls without its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace plax {

class ArqJitterEstimator {
 public:
  enum class Mode : uint8_t { kAudio = 0, kVideo = 1 };
  using DelayCallback = std::function<void(uint64_t peer_id, int64_t delay_ms)>;

  explicit ArqJitterEstimator(Mode mode) : mode_(mode) {}

  // An empty callback changes nothing.
  void set_callback(DelayCallback callback, uint64_t peer_id);
  // A group's delay is that of its slowest packet.
  void add_sample(uint64_t group_key, int64_t delay_ms);
  // Audio: moves the smoothed round trip, twice which is the most that is ever estimated.
  void add_rtt(uint16_t rtt_ms);
  // Estimates anew and calls back, at most every 500 ms.
  void update(int64_t now_ms);
  int64_t get_delay() const;

 private:
  int64_t estimate_audio() const;
  int64_t estimate_video() const;

  const Mode mode_;
  mutable std::mutex mutex_;
  DelayCallback callback_;
  uint64_t peer_id_ = 0;
  std::optional<int64_t> last_update_ms_;
  uint64_t group_key_ = 0;
  int64_t group_delay_ms_ = 0;
  int64_t largest_group_delay_ms_ = 0;  // Of the groups finished since the last update.
  std::deque<int64_t> window_;          // That figure at each of the last updates.
  uint16_t smoothed_rtt_ms_ = 0;
  int64_t estimate_ms_ = 0;
};

}  // namespace plax
