#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Net {

// Does a timer's work and answers the delay until its next firing, or nothing after the last.
using TimerEvent = std::function<std::optional<int64_t>()>;

// The deadlines of a loop's timers, on the engine clock. Delays are in milliseconds. The heap does
// not own its events: releasing one cancels it. Any thread may push; one thread processes.
class TimerHeap {
 public:
  // Returns the event's deadline on the engine clock, in µs.
  int64_t push(std::weak_ptr<TimerEvent> event, int64_t delay_ms);

  // When a sleeping loop should wake: the latest deadline within `slack_us` of the earliest, so
  // that timers due close together fire in one wake-up, none of them early.
  std::optional<int64_t> next_wake_us(int64_t slack_us);

  // Fires what is due, earliest first and in push order among equals. A further delay counts from
  // the end of the firing, and no event fires twice in one pass. Ends early once `go_on` is false.
  void process(const std::function<bool()>& go_on);

 private:
  struct Entry {
    int64_t deadline_us;
    uint64_t arrival;
    std::weak_ptr<TimerEvent> event;

    bool operator>(const Entry& other) const {
      return std::pair(deadline_us, arrival) > std::pair(other.deadline_us, other.arrival);
    }
  };

  std::vector<std::weak_ptr<TimerEvent>> take_due();
  void drop_released_top();  // Under the lock.

  std::mutex mutex_;
  std::vector<Entry> entries_;  // A heap, earliest on top.
  uint64_t arrivals_ = 0;
};

}  // namespace Net
