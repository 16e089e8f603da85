/*
 * Keeps deliveries sorted by due time and runs them from a single timer set for the earliest. Both
 * run_at and run_due release the lock around a delivery, which can therefore call run_at itself.
 */
#include "service/delay_queue.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"

namespace plax::service {
namespace {

constexpr size_t kMaxWaiting = 65'536;

}  // namespace

void DelayQueue::run_at(int64_t time_us, std::function<void()> delivery) {
  std::unique_lock lock(mutex_);
  const bool is_first = waiting_.empty() || time_us < waiting_.begin()->first;
  if (is_first && time_us <= now_us()) {
    lock.unlock();
    delivery();
  } else if (waiting_.size() < kMaxWaiting) {
    // Beyond kMaxWaiting entries a delivery is dropped without notice. The timer needs a new start
    // only when the earliest time changes.
    waiting_.emplace(time_us, std::move(delivery));
    if (is_first) arm_timer();
  }
}

void DelayQueue::run_due() {
  std::unique_lock lock(mutex_);
  while (!waiting_.empty() && waiting_.begin()->first <= now_us()) {
    // The entry leaves the map before the lock is released, so no other call can run it again.
    const auto delivery = std::move(waiting_.extract(waiting_.begin()).mapped());
    lock.unlock();
    delivery();
    lock.lock();
  }
  if (!waiting_.empty()) arm_timer();
}

void DelayQueue::arm_timer() {
  const int64_t wait_us = std::max<int64_t>(0, waiting_.begin()->first - now_us());
  // Rounds up to whole milliseconds, 1 us to 1 ms: rounded down, the timer would fire early and
  // find nothing due.
  timer_.start((wait_us + 999) / 1000, [this] { run_due(); });
}

}  // namespace plax::service
