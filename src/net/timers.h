// Timers whose callbacks run on an event loop's thread. They are made idle and meant to be members:
//
//   Net::ForeverTimer heartbeat_{loop};
//   heartbeat_.start(2000, [this] { send_heartbeat(); });
//
// Starting a running timer replaces its schedule. Any thread may start, stop or destroy a timer,
// and so may its own callback. `stop` never blocks, so a callback may still be under way on the
// loop's thread; the destructor waits for it, and must not be called with a lock that the callback
// wants. An exception from a callback is logged, and the timer goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace Net {

class CallGate;
class EventLoop;

class TimerBase {
 public:
  using Callback = std::function<void()>;

  // The loop must exist whenever the timer is started.
  explicit TimerBase(EventLoop& loop);

  void stop();
  // Whether a firing is still to come.
  bool active() const;

 protected:
  static constexpr int64_t kForever = -1;

  struct Schedule {
    int64_t first_ms;
    int64_t interval_ms;
    int64_t ticks;  // firings that call `on_tick`; one more then calls `on_finish`
    Callback on_tick;
    Callback on_finish;
    const char* log_name = "FixedTimer::on_event_callback";
  };

  ~TimerBase();
  void arm(Schedule schedule);

 private:
  struct Run;
  void replace_run(std::shared_ptr<Run> run);

  EventLoop& loop_;
  const std::shared_ptr<CallGate> gate_;
  mutable std::mutex mutex_;
  std::shared_ptr<Run> run_;
};

class OnceTimer : public TimerBase {
 public:
  using TimerBase::TimerBase;
  void start(int64_t delay_ms, Callback callback);
};

// The interval counts from the end of the previous callback.
class ForeverTimer : public TimerBase {
 public:
  using TimerBase::TimerBase;
  void start(int64_t interval_ms, Callback callback) {
    start(interval_ms, interval_ms, std::move(callback));
  }
  // The first firing comes `first_ms` from now, the later ones every interval.
  void start(int64_t first_ms, int64_t interval_ms, Callback callback);
};

// Ticks `limit` times, and finishes one interval after the last tick.
class FixedTimer : public TimerBase {
 public:
  using TimerBase::TimerBase;
  void start(int64_t interval_ms, uint32_t limit, Callback on_tick, Callback on_finish);
};

// Retries `limit` times, first after `first_ms` and then every `retry_ms`, and times out one
// interval after the last retry.
class RetryFixedTimer : public TimerBase {
 public:
  using TimerBase::TimerBase;
  void start(int64_t first_ms, int64_t retry_ms, uint32_t limit, Callback on_retry,
             Callback on_timeout);
};

}  // namespace Net
