#include "net/timers.h"

#include <atomic>

#include "net/call_gate.h"
#include "net/event_loop.h"

namespace Net {

// One started schedule. The loop holds it while it fires, so a callback may drop the timer.
struct TimerBase::Run {
  Run(Schedule plan, std::shared_ptr<CallGate> timer_gate)
      : schedule(std::move(plan)), gate(std::move(timer_gate)) {}

  std::optional<int64_t> fire() {
    if (!active) return std::nullopt;
    const bool last = fired++ == schedule.ticks;
    if (last) active = false;
    if (const Callback& callback = last ? schedule.on_finish : schedule.on_tick)
      gate->call(schedule.log_name, callback);
    return active ? std::optional(schedule.interval_ms) : std::nullopt;
  }

  const Schedule schedule;
  const std::shared_ptr<CallGate> gate;
  TimerEvent event = [this] { return fire(); };
  int64_t fired = 0;
  std::atomic<bool> active = true;
};

TimerBase::TimerBase(EventLoop& loop) : loop_(loop), gate_(std::make_shared<CallGate>()) {}

TimerBase::~TimerBase() {
  gate_->close();
  stop();
}

void TimerBase::stop() {
  replace_run(nullptr);
}

bool TimerBase::active() const {
  const std::lock_guard lock(mutex_);
  return run_ && run_->active;
}

void TimerBase::arm(Schedule schedule) {
  const auto run = std::make_shared<Run>(std::move(schedule), gate_);
  replace_run(run);
  loop_.add_timer(std::shared_ptr<TimerEvent>(run, &run->event), run->schedule.first_ms);
}

void TimerBase::replace_run(std::shared_ptr<Run> run) {
  const std::lock_guard lock(mutex_);
  if (run_) run_->active = false;
  run_.swap(run);
}

void OnceTimer::start(int64_t delay_ms, Callback callback) {
  arm({delay_ms, 0, 0, nullptr, std::move(callback)});
}

void ForeverTimer::start(int64_t first_ms, int64_t interval_ms, Callback callback) {
  arm({first_ms, interval_ms, kForever, std::move(callback), nullptr});
}

void FixedTimer::start(int64_t interval_ms, uint32_t limit, Callback on_tick, Callback on_finish) {
  arm({interval_ms, interval_ms, limit, std::move(on_tick), std::move(on_finish)});
}

void RetryFixedTimer::start(int64_t first_ms, int64_t retry_ms, uint32_t limit, Callback on_retry,
                            Callback on_timeout) {
  arm({first_ms, retry_ms, limit, std::move(on_retry), std::move(on_timeout),
       "RetryFixedTimer::on_event_callback"});
}

}  // namespace Net
