#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/engine_thread.h"
#include "net/event_loop.h"

namespace BASE {

// An event loop with the thread that runs it, once. The loop exists as long as this object, so
// timers and sockets may be tied to it before the start and released after the stop.
class EventLoopThread {
 public:
  using Hook = std::function<void(Net::EventLoop&)>;

  // The hooks run on the thread, before the loop's first round and after its last.
  explicit EventLoopThread(std::string name, Hook on_start = nullptr, Hook on_end = nullptr);
  ~EventLoopThread() { stop(); }

  // Returns once the start hook has run. Null when there is no thread to be had, or on a second
  // call.
  Net::EventLoop* start_loop();
  // Stops the loop and, unless called on its thread, waits for the end hook. Thread-safe.
  void stop();

  Net::EventLoop& loop() const;

 private:
  struct State;

  // Shared with the thread, which outlives this object when a handler destroys it.
  const std::shared_ptr<State> state_;
  Thread thread_;
};

}  // namespace BASE
