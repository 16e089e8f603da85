#pragma once

#include "base/thread/post_task.h"
#include "base/weak_callback.h"

namespace plax {

// Runs a task again and again on the thread that started it, which must have a message loop. Stop()
// may come from any thread and does not wait; the destructor waits for a run on another thread.
class RepeatTimer {
 public:
  // Each run comes one `delay` after the end of the last. Ignored while the timer runs.
  void Start(ubrik::TimeDelta delay, ubrik::Closure task) {
    if (running()) return;
    if (!ubrik::PostRepeatedTask(series_.MakeWeakClosure(std::move(task)), delay,
                                 ubrik::kRepeatForever)) {
      Stop();
    }
  }

  void Stop() { series_.Cancel(); }
  bool running() const { return series_.HasUsed(); }

 private:
  ubrik::WeakCallbackFlag series_;
};

}  // namespace plax
