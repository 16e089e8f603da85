#include "engine/session/frame_pull.h"

#include <algorithm>

#include "base/clock.h"

namespace plax {

FramePull::FramePull(Net::EventLoop& loop, PlaxVideoJitterBufferManager& buffers)
    : buffers_(buffers), timer_(loop) {}

void FramePull::start(int period_ms) {
  const std::lock_guard lock(mutex_);
  running_ = true;
  period_ms_ = period_ms;
  schedule(now_ms(), /*after_tick=*/false);
}

void FramePull::stop() {
  const std::lock_guard lock(mutex_);
  running_ = false;
  regular_ = false;
  timer_.stop();
}

void FramePull::wake() {
  const std::lock_guard lock(mutex_);
  if (running_) schedule(now_ms(), /*after_tick=*/false);
}

bool FramePull::regular() const {
  const std::lock_guard lock(mutex_);
  return regular_;
}

// The buffers are asked under the lock, after the frame or request that woke them was handed over:
// a `wake` either comes after this look or finds the timer set for it.
void FramePull::tick() {
  buffers_.pull_frames();
  const std::lock_guard lock(mutex_);
  ++ticks_;
  if (running_) schedule(now_ms(), /*after_tick=*/true);
}

// While frames come, a tick runs at the first point of the grid at or after the buffers' next
// work: the ticks between, which would find nothing to do, are left out, and the reads fall at the
// times at which ticks every period would have made them.
void FramePull::schedule(int64_t now_ms, bool after_tick) {
  const auto work = buffers_.next_work();
  if (!work) {
    // A wake between regular ticks leaves the stop to the next tick, as it leaves everything else.
    if (after_tick || !regular_) {
      timer_.stop();
      regular_ = false;
    }
    return;
  }
  if (!work->paced) {
    if (regular_ && !after_tick) return;
    const int64_t wait_ms = work->due_ms - now_ms;
    const bool regular = wait_ms <= period_ms_;
    if (!regular) {
      timer_.start(wait_ms, [this] { tick(); });
    } else if (!regular_ || !timer_.active()) {
      timer_.start(period_ms_, [this] { tick(); });
    }
    regular_ = regular;
    grid_ms_ = now_ms;
    next_tick_ms_ = now_ms + period_ms_;
    return;
  }
  if (after_tick || !regular_ || !timer_.active()) grid_ms_ = now_ms;
  const int64_t ahead_ms = std::max<int64_t>(work->due_ms - grid_ms_, 1);
  const int64_t tick_ms = grid_ms_ + (ahead_ms + period_ms_ - 1) / period_ms_ * period_ms_;
  if (!after_tick && regular_ && timer_.active() && next_tick_ms_ <= tick_ms) return;
  regular_ = true;
  next_tick_ms_ = tick_ms;
  timer_.start(std::max<int64_t>(tick_ms - now_ms, 0), period_ms_, [this] { tick(); });
}

}  // namespace plax
