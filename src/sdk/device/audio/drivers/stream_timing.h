// How the audio drivers judge their streams against the clock. None of these is thread-safe, and
// none reads a clock itself.
#pragma once

#include <cstdint>
#include <optional>

namespace plax {

// Follows how far a stream has fallen behind the clock since its first update, in steps of more
// than 10 ms and at most once a second, so that the jitter of single packets is not counted.
class StreamLag {
 public:
  enum class Steps {
    kAny,
    kWhileBehind,  // A stream that is no longer behind the clock takes no step back.
  };

  explicit StreamLag(Steps steps) : steps_(steps) {}

  // `stream_ms` is the audio moved so far. Returns the step, or 0.
  int64_t Update(int64_t now_ms, int64_t stream_ms);

 private:
  Steps steps_;
  std::optional<int64_t> anchor_ms_;
  int64_t checked_ms_ = 0;
  int64_t lag_ms_ = 0;
};

// Decides when playout and capture have been too far apart for too long.
class DriftCheck {
 public:
  // After a true the check starts over.
  bool Update(int64_t now_ms, int64_t drift_ms);

 private:
  std::optional<int64_t> since_ms_;
};

// Keeps a player that fails again and again from being restarted in a tight loop.
class RestartLimit {
 public:
  // The delay of the restart, or nothing for no restart. A device that merely fell silent is always
  // restarted, 5 s after the last time at the earliest; one that failed, once in 10 s.
  std::optional<int> Request(int64_t now_ms, bool timed_out);

 private:
  std::optional<int64_t> last_ms_;
};

}  // namespace plax
