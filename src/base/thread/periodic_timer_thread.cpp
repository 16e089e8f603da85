/*
 * Runs a callback on a new thread for each start, and ends threads by raising a shared generation
 * number. Tick() sleeps on the condition variable, so a raise wakes it at once. Stop() collects
 * the threads that have ended; slower ones stay in runs_ for a later Stop() or the destructor.
 */
#include "base/thread/periodic_timer_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace plax {
namespace {

constexpr std::chrono::milliseconds kStopWait(500);

}  // namespace

// Shared with the threads, so that a late one never touches the timer object.
struct PeriodicTimerThread::State {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;  // A thread ends when this is no longer the one it was started with.
  bool running = false;

  std::recursive_mutex callback_mutex;  // Held during a call; taken before `mutex`.
  std::shared_ptr<Callback> callback;
};

PeriodicTimerThread::PeriodicTimerThread() : state_(std::make_shared<State>()) {}

PeriodicTimerThread::~PeriodicTimerThread() {
  // The callback may restart the timer for as long as a thread is left.
  for (;;) {
    Stop();
    std::list<Run> joined;
    const std::lock_guard lock(state_->mutex);
    if (runs_.empty()) return;
    // If the callback restarted the timer after Stop(), another round is needed. Otherwise the
    // threads are moved out and destroyed after the lock is released, since they need the mutex to
    // finish.
    if (!state_->running) joined.swap(runs_);
  }
}

// The mutex is recursive, so a callback may replace itself; Tick() holds its own reference to the
// function that is running.
void PeriodicTimerThread::SetCallback(Callback callback) {
  const std::lock_guard lock(state_->callback_mutex);
  state_->callback = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
}

bool PeriodicTimerThread::Start(int interval_ms, bool time_critical) {
  Stop();
  const std::lock_guard lock(state_->mutex);
  // Stop() has raised the number already, but another Start() may have come in between, and this
  // second raise ends its run too. From 0, Stop() gives 1 and this run gets 2.
  const uint64_t generation = ++state_->generation;
  state_->changed.notify_all();

  Run run{.thread = {}, .ended = std::make_shared<bool>(false)};
  state_->running = run.thread.Create(
      "periodic timer",
      time_critical ? ubrik::ThreadPriority::kTimeCritical : ubrik::ThreadPriority::kDefault,
      [state = state_, ended = run.ended, generation, interval_ms] {
        Tick(*state, generation, interval_ms);
        const std::lock_guard ending(state->mutex);
        *ended = true;
        state->changed.notify_all();
      });
  if (state_->running) runs_.push_back(std::move(run));
  return state_->running;
}

void PeriodicTimerThread::Stop() {
  std::list<Run> joined;  // Outlives the lock.
  std::unique_lock lock(state_->mutex);
  ++state_->generation;
  state_->running = false;
  state_->changed.notify_all();
  if (runs_.empty()) return;

  if (std::ranges::none_of(runs_, [](const Run& run) { return run.thread.IsCurrent(); })) {
    // The flag's pointer is copied because the wait releases the mutex, and another Stop() may
    // take the run off the list meanwhile.
    state_->changed.wait_for(lock, kStopWait, [ended = runs_.back().ended] { return *ended; });
  }
  for (auto next = runs_.begin(); next != runs_.end();) {
    const auto run = next++;
    if (*run->ended) joined.splice(joined.end(), runs_, run);
  }
}

bool PeriodicTimerThread::is_running() const {
  const std::lock_guard lock(state_->mutex);
  return state_->running;
}

void PeriodicTimerThread::Tick(State& state, uint64_t generation, int interval_ms) {
  const auto stopped_within = [&](int wait_ms) {
    std::unique_lock lock(state.mutex);
    return state.changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                                  [&] { return state.generation != generation; });
  };
  for (int wait_ms = interval_ms; !stopped_within(wait_ms);) {
    const std::lock_guard calling(state.callback_mutex);
    // A stop may have come while this thread waited for callback_mutex, so the generation is
    // checked again.
    if (stopped_within(0)) return;
    if (const std::shared_ptr<Callback> callback = state.callback) {
      int next_ms = 0;
      ubrik::RunGuarded([&] { next_ms = (*callback)(); });
      // With an interval of 20, a result of 5 waits 5 ms next, while 0 or a call that throws waits
      // 20.
      wait_ms = next_ms >= 1 ? next_ms : interval_ms;
    }
  }
}

}  // namespace plax
