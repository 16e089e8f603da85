// Holds datagrams back until their link lets them arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "net/event_loop.h"
#include "net/timers.h"

namespace plax::service {

// Thread-safe. Deliveries keep the order of their times, and run without the queue's lock.
class DelayQueue {
 public:
  explicit DelayQueue(Net::EventLoop& loop) : timer_(loop) {}

  // Runs `delivery` on the loop at that time of the engine clock; or at once, when it is due and
  // nothing is ahead of it.
  void run_at(int64_t time_us, std::function<void()> delivery);

 private:
  void run_due();
  void arm_timer();

  std::mutex mutex_;
  std::multimap<int64_t, std::function<void()>> waiting_;
  Net::OnceTimer timer_;
};

}  // namespace plax::service
