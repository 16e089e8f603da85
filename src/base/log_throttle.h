// Holds a log line that a peer can provoke with every packet to a few a second. The line that is
// written next says how many were held back, so a flood shows in the log without filling it. Not
// thread-safe: the owner's lock or thread guards it.
#pragma once

#include <cstdint>
#include <optional>

namespace plax {

class LogThrottle {
 public:
  // Four lines a second: enough to follow what goes on, while a flood costs next to nothing.
  static constexpr int64_t kDefaultIntervalMs = 250;

  explicit LogThrottle(int64_t interval_ms = kDefaultIntervalMs) : interval_ms_(interval_ms) {}

  // True when a line may be written at `now_ms`; otherwise it is counted as held back.
  bool admit(int64_t now_ms) {
    if (last_ms_ && now_ms - *last_ms_ < interval_ms_ && now_ms >= *last_ms_) {
      ++held_;
      return false;
    }
    last_ms_ = now_ms;
    held_before_ = held_;
    held_ = 0;
    return true;
  }
  // Lines held back between the last two admitted ones.
  uint64_t held_back() const { return held_before_; }

 private:
  const int64_t interval_ms_;
  std::optional<int64_t> last_ms_;
  uint64_t held_ = 0;
  uint64_t held_before_ = 0;
};

}  // namespace plax
