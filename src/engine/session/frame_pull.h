// Ticks the session's video jitter buffers every 10 ms while the call runs, and only while a buffer
// exists: a call that receives no video does not wake its session thread a hundred times a second
// for nothing. Thread-safe; the ticks run on the session thread.
#pragma once

#include <mutex>

#include "engine/video/video_jitter_buffer_manager.h"
#include "net/timers.h"

namespace plax {

class FramePull {
 public:
  FramePull(Net::EventLoop& loop, PlaxVideoJitterBufferManager& buffers);

  void start(int period_ms);
  void stop();
  // After a buffer has been added to the manager.
  void buffer_added();
  bool ticking() const { return timer_.active(); }

 private:
  void tick();
  void start_timer();  // Under the lock.

  PlaxVideoJitterBufferManager& buffers_;
  std::mutex mutex_;  // Guards the three below, so that a tick that finds no buffer and goes idle
                      // and a buffer that comes meanwhile do not miss each other.
  bool running_ = false;
  int period_ms_ = 0;
  Net::ForeverTimer timer_;
};

}  // namespace plax
