#include "engine/session/frame_pull.h"

#include "base/clock.h"

namespace plax {

FramePull::FramePull(Net::EventLoop& loop, PlaxVideoJitterBufferManager& buffers)
    : buffers_(buffers), timer_(loop) {}

void FramePull::start(int period_ms) {
  const std::lock_guard lock(mutex_);
  running_ = true;
  period_ms_ = period_ms;
  schedule(now_ms());
}

void FramePull::stop() {
  const std::lock_guard lock(mutex_);
  running_ = false;
  regular_ = false;
  timer_.stop();
}

void FramePull::wake() {
  const std::lock_guard lock(mutex_);
  if (running_ && !regular_) schedule(now_ms());
}

bool FramePull::regular() const {
  const std::lock_guard lock(mutex_);
  return regular_;
}

// The buffers are asked under the lock, after the frame or request that woke them was handed over:
// a `wake` either comes after this look or finds the regular ticks running.
void FramePull::tick() {
  buffers_.pull_frames();
  const std::lock_guard lock(mutex_);
  if (running_) schedule(now_ms());
}

void FramePull::schedule(int64_t now_ms) {
  const std::optional<int64_t> due_ms = buffers_.next_work_ms();
  const int64_t wait_ms = due_ms ? *due_ms - now_ms : 0;
  const bool regular = due_ms && wait_ms <= period_ms_;
  if (!due_ms) {
    timer_.stop();
  } else if (!regular) {
    timer_.start(wait_ms, [this] { tick(); });
  } else if (!regular_ || !timer_.active()) {
    timer_.start(period_ms_, [this] { tick(); });
  }
  regular_ = regular;
}

}  // namespace plax
