#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/thread/thread.h"

namespace plax {

// Calls a function on a thread of its own, waiting an interval between the end of one call and the
// start of the next. Thread-safe; the callback may stop, restart or destroy its own timer.
class PeriodicTimerThread {
 public:
  // Returns the next interval in milliseconds, or less than 1 for the one given to Start().
  using Callback = std::function<int()>;

  PeriodicTimerThread();
  // Waits for a call in progress, however long it takes.
  ~PeriodicTimerThread();

  // Waits for a call in progress on the timer's thread.
  void SetCallback(Callback callback);

  // Stops a running timer first. False when the thread cannot be created.
  bool Start(int interval_ms, bool time_critical = false);

  // No call begins afterwards. Waits up to 500 ms for one in progress, so that a caller who holds a
  // lock which the callback wants is not stuck for ever.
  void Stop();

  bool is_running() const;

 private:
  struct State;
  struct Run {
    ubrik::Thread thread;
    std::shared_ptr<bool> ended;  // Guarded by the state's mutex.
  };

  static void Tick(State& state, uint64_t generation, int interval_ms);

  const std::shared_ptr<State> state_;
  std::list<Run> runs_;  // The current thread, and stopped ones not yet joined. Same mutex.
};

}  // namespace plax
