// Counts what a bound refuses and says when to log it: at the first refusal, then at most once a
// period with the count since the last line, so that a flood of refusals costs one line now and
// then. Not thread-safe: its owner's thread uses it.
#pragma once

#include <cstdint>
#include <optional>

namespace plax {

class RefusalLog {
 public:
  // Long enough that a flood costs the log nothing, short enough that the line is still news.
  static constexpr int64_t kPeriodMs = 10'000;

  // One more refusal at `now_ms`. The count to log, this one included, when a line is due.
  std::optional<uint64_t> refuse(int64_t now_ms) {
    ++unlogged_;
    if (logged_once_ && now_ms - last_line_ms_ < kPeriodMs) return std::nullopt;
    logged_once_ = true;
    last_line_ms_ = now_ms;
    const uint64_t count = unlogged_;
    unlogged_ = 0;
    return count;
  }

 private:
  bool logged_once_ = false;
  int64_t last_line_ms_ = 0;
  uint64_t unlogged_ = 0;
};

}  // namespace plax
