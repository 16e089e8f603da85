#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>

#include "base/clock.h"

namespace plax::test {

// One direction of a network path under a SimulatedClock: random loss, then a bottleneck with a
// drop-tail queue, then a fixed delay.
class SimulatedLink {
 public:
  int64_t capacity_kbps = 100'000;
  int64_t delay_ms = 50;
  int64_t max_queue_ms = 600;
  double loss = 0;

  // `on_arrival` runs inside a later `deliver`, unless the packet is lost.
  void send(size_t size, std::function<void()> on_arrival) {
    if (std::bernoulli_distribution(loss)(random_) || queue_ms() > max_queue_ms) return;
    busy_until_us_ =
        std::max(busy_until_us_, now_us()) + static_cast<int64_t>(size) * 8000 / capacity_kbps;
    in_transit_.push_back({busy_until_us_ + delay_ms * 1000, std::move(on_arrival)});
  }

  void deliver() {
    while (!in_transit_.empty() && in_transit_.front().arrival_us <= now_us()) {
      const auto on_arrival = std::move(in_transit_.front().on_arrival);
      in_transit_.pop_front();
      on_arrival();
    }
  }

  // How long a packet sent now would wait at the bottleneck.
  int64_t queue_ms() const { return std::max<int64_t>(busy_until_us_ - now_us(), 0) / 1000; }

 private:
  struct Packet {
    int64_t arrival_us;
    std::function<void()> on_arrival;
  };

  std::mt19937 random_{7};
  int64_t busy_until_us_ = 0;
  std::deque<Packet> in_transit_;
};

}  // namespace plax::test
