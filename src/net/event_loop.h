#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/timer_heap.h"

namespace Net {

class EventSockBase;

// Runs socket handlers, timers and posted tasks on one thread, in that order in every round. It
// sleeps until there is work. An exception from any of them is logged, and the loop goes on.
// One thread runs it; every other member is thread-safe. It must outlive its open sockets.
class EventLoop {
 public:
  using Task = std::function<void()>;

  // Throws std::system_error when the process is out of descriptors.
  EventLoop();
  ~EventLoop();

  // Runs rounds until stopped.
  void loop();
  // One round that does not sleep. With a replaced engine clock, this drives a simulation.
  void run_ready();

  // Final, and also effective before the loop has started. Tasks that have not begun never run.
  void stop();
  bool running() const { return running_; }
  bool in_loop_thread() const { return thread_ == std::this_thread::get_id(); }

  // Tasks run in posting order. False, and the task is dropped, once the loop is stopped.
  bool post(Task task);

  // The engine clock in whole seconds.
  static int64_t now_seconds();

  // For the timer classes.
  void add_timer(std::weak_ptr<TimerEvent> event, int64_t delay_ms);

  // For EventSockBase. Adding a socket again changes the events it waits for. Once `del_sock`
  // returns, the socket's handler is not running on another thread and is not called again.
  void add_sock(EventSockBase& socket, uint16_t wanted_events);
  void del_sock(EventSockBase& socket);

 private:
  struct Watch;

  void run_round(bool may_sleep);
  void poll_sockets(bool may_sleep);
  void dispatch(Watch& watch, short poll_events);
  void run_tasks();
  void wake();

  const int wake_descriptor_;
  std::atomic<bool> running_ = true;
  std::atomic<std::thread::id> thread_;
  TimerHeap timers_;
  // When the loop's poll ends at the latest, once it has looked at the timers; 0 while it looks.
  // A timer due no earlier needs no wake-up: the loop looks at the timers again by then.
  std::atomic<int64_t> looks_again_us_ = 0;

  std::mutex mutex_;  // guards the three below
  std::map<EventSockBase*, std::shared_ptr<Watch>> watches_;
  uint64_t watches_generation_ = 0;  // counts the changes of `watches_`
  std::vector<Task> tasks_;

  // The thread that runs the rounds keeps its poll set from one round to the next.
  std::vector<std::shared_ptr<Watch>> polled_watches_;
  std::vector<pollfd> polled_;
  uint64_t polled_generation_ = ~uint64_t{0};
};

}  // namespace Net
