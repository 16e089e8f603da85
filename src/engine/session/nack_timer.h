// The timer of the NACK passes. It ticks every period while something is missing, and sleeps while
// nothing is: a pass that finds nothing missing asks for nothing, so the passes left out change
// nothing on the wire. A gap filed on a receive worker wakes it, on the grid of the passes that it
// left out, as if it had ticked all along. Thread-safe; the passes run on the loop's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "net/timers.h"

namespace plax {

class NackTimer {
 public:
  using Pass = std::function<void()>;
  // Whether any transmission misses anything. Called on the loop's thread, under our lock, so it
  // must not call us.
  using NothingMissing = std::function<bool()>;

  NackTimer(Net::EventLoop& loop, Pass pass, NothingMissing nothing_missing);

  void start(int period_ms);
  void stop();
  // After a packet went to a transmission that now misses something. Cheap while the timer ticks.
  void on_gap();
  bool asleep() const { return asleep_.load(); }

 private:
  void tick();

  const Pass pass_;
  const NothingMissing nothing_missing_;
  // Set, under the lock, before a tick looks whether anything is missing, so that a gap filed
  // after that look finds it set and wakes the timer.
  std::atomic<bool> asleep_ = false;
  std::mutex mutex_;  // Guards the three below.
  bool running_ = false;
  int period_ms_ = 0;
  int64_t asleep_since_ms_ = 0;  // The end of the last pass.
  Net::ForeverTimer timer_;
};

}  // namespace plax
