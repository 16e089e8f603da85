/*
 * Each tick runs the pass without the lock, then decides under it whether to sleep, while on_gap
 * restarts the timer from other threads.
 */
#include "engine/session/nack_timer.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"

namespace plax {

NackTimer::NackTimer(Net::EventLoop& loop, Pass pass, NothingMissing nothing_missing)
    : pass_(std::move(pass)), nothing_missing_(std::move(nothing_missing)), timer_(loop) {}

void NackTimer::start(int period_ms) {
  const std::lock_guard lock(mutex_);
  running_ = true;
  asleep_ = false;
  period_ms_ = period_ms;
  timer_.start(period_ms, [this] { tick(); });
}

void NackTimer::stop() {
  const std::lock_guard lock(mutex_);
  running_ = false;
  asleep_ = false;
  timer_.stop();
}

void NackTimer::tick() {
  pass_();
  const std::lock_guard lock(mutex_);
  if (!running_) return;
  asleep_ = true;
  if (!nothing_missing_()) {
    asleep_ = false;
    return;
  }
  asleep_since_ms_ = now_ms();
  timer_.stop();
}

void NackTimer::on_gap() {
  if (!asleep_.load()) return;
  const std::lock_guard lock(mutex_);
  if (!running_ || !asleep_) return;
  asleep_ = false;
  const int64_t since_ms = std::max<int64_t>(now_ms() - asleep_since_ms_, 0);
  // The first delay reaches the next point of the old grid: with a 50 ms period and 130 ms asleep,
  // it is 50 - 30 = 20 ms.
  timer_.start(period_ms_ - since_ms % period_ms_, period_ms_, [this] { tick(); });
}

}  // namespace plax
