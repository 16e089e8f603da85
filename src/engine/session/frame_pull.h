// Ticks the session's video jitter buffers every 10 ms while frames come, and otherwise only when
// a buffer has work: a call that receives no video does not wake its session thread a hundred
// times a second for nothing, and a member who publishes a stream but sends no frame (a camera
// that is off) wakes it only for the key-frame requests that its buffer sends on its own pace.
// Thread-safe; the ticks run on the session thread.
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
  // After a buffer has been added, or given a frame or a key-frame request, from any thread. Cheap
  // while the regular ticks run.
  void wake();
  bool ticking() const { return timer_.active(); }
  // Whether the ticks come every period, rather than at the buffers' next work.
  bool regular() const;

 private:
  void tick();
  // Under the lock: the timer for the buffers' next work, or none.
  void schedule(int64_t now_ms);

  PlaxVideoJitterBufferManager& buffers_;
  mutable std::mutex mutex_;  // Guards the four below, so that a tick that finds nothing to do and
                              // a frame that comes meanwhile do not miss each other.
  bool running_ = false;
  int period_ms_ = 0;
  bool regular_ = false;
  Net::ForeverTimer timer_;
};

}  // namespace plax
