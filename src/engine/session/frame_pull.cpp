#include "engine/session/frame_pull.h"

namespace plax {

FramePull::FramePull(Net::EventLoop& loop, PlaxVideoJitterBufferManager& buffers)
    : buffers_(buffers), timer_(loop) {}

void FramePull::start(int period_ms) {
  const std::lock_guard lock(mutex_);
  running_ = true;
  period_ms_ = period_ms;
  if (!buffers_.empty()) start_timer();
}

void FramePull::stop() {
  const std::lock_guard lock(mutex_);
  running_ = false;
  timer_.stop();
}

void FramePull::buffer_added() {
  const std::lock_guard lock(mutex_);
  if (running_ && !timer_.active()) start_timer();
}

void FramePull::start_timer() {
  timer_.start(period_ms_, [this] { tick(); });
}

void FramePull::tick() {
  buffers_.pull_frames();
  const std::lock_guard lock(mutex_);
  if (buffers_.empty()) timer_.stop();
}

}  // namespace plax
