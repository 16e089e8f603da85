#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace plax {

// The rate at which one stream has really been leaving during the last second.
class RecentSendRate {
 public:
  // Gives the rate in kbit/s at most every 100 ms, and not before any time has passed.
  std::optional<int64_t> on_packet(size_t bytes, int64_t now_ms) {
    packets_.push_back({now_ms, static_cast<int64_t>(bytes)});
    bytes_ += packets_.back().bytes;
    if (now_ms - last_check_ms_ < kCheckIntervalMs) return std::nullopt;
    last_check_ms_ = now_ms;
    for (; now_ms - packets_.front().time_ms > kWindowMs; packets_.pop_front()) {
      bytes_ -= packets_.front().bytes;
    }
    const int64_t span_ms = now_ms - packets_.front().time_ms;
    if (span_ms == 0) return std::nullopt;
    return bytes_ * 8 / span_ms;
  }

 private:
  static constexpr int64_t kCheckIntervalMs = 100;
  static constexpr int64_t kWindowMs = 1000;

  struct Packet {
    int64_t time_ms;
    int64_t bytes;
  };

  std::deque<Packet> packets_;
  int64_t bytes_ = 0;
  int64_t last_check_ms_ = 0;
};

}  // namespace plax
