// Ticks the session's video jitter buffers on a grid of 10 ms while frames come, but only at the
// ticks at which a buffer has work (the next frame to read, or a key-frame request), and otherwise
// only when a buffer has work: a call that receives no video does not wake its session thread a
// hundred times a second for nothing, a member who publishes a stream but sends no frame (a camera
// that is off) wakes it only for the key-frame requests that its buffer sends on its own pace, and
// a stream of 30 frames a second wakes it for its reads rather than for every tick between them.
// Thread-safe; the ticks run on the session thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/video/video_jitter_buffer_manager.h"
#include "net/timers.h"

namespace plax {

class FramePull {
 public:
  FramePull(Net::EventLoop& loop, PlaxVideoJitterBufferManager& buffers);

  void start(int period_ms);
  void stop();
  // After a buffer has been added, or given a frame or a key-frame request, or reset, from any
  // thread. Cheap.
  void wake();
  bool ticking() const { return timer_.active(); }
  // Whether the ticks keep the grid of the period, rather than coming at the buffers' next work.
  bool regular() const;
  // Ticks run since the session began.
  uint64_t ticks() const {
    const std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  void tick();
  // Under the lock: the timer for the buffers' next work, or none. `after_tick` says that a tick
  // has just run, which starts the grid afresh from now.
  void schedule(int64_t now_ms, bool after_tick);

  PlaxVideoJitterBufferManager& buffers_;
  mutable std::mutex mutex_;  // Guards the seven below, so that a tick that finds nothing to do and
                              // a frame that comes meanwhile do not miss each other.
  bool running_ = false;
  int period_ms_ = 0;
  bool regular_ = false;
  int64_t grid_ms_ = 0;       // While regular: the last tick, or where the grid began.
  int64_t next_tick_ms_ = 0;  // While regular: when the timer fires next.
  uint64_t ticks_ = 0;
  Net::ForeverTimer timer_;
};

}  // namespace plax
