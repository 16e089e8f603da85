/*
 * Puts wake-ups and outside entries in one queue, from which the loop's thread handles one entry
 * before each look at its tasks.
 */
#include "base/thread/queue_pumps.h"

#include <algorithm>

#include "base/thread/thread.h"

namespace ubrik {
namespace {

constexpr std::chrono::milliseconds kShortestUiTimer(10);

}  // namespace

void QueueMessagePump::WakeUp() {
  // The flag stays set until the entry is handled, so further wake-ups add none; the one still
  // queued keeps WaitForWork() from sleeping.
  if (!wake_outstanding_.exchange(true)) Enqueue([this] { wake_outstanding_ = false; });
}

size_t QueueMessagePump::queued() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void QueueMessagePump::Enqueue(std::function<void()> handler) {
  const std::lock_guard lock(mutex_);
  entries_.push_back(std::move(handler));
  not_empty_.notify_one();
}

bool QueueMessagePump::PollEvent() {
  std::unique_lock lock(mutex_);
  if (entries_.empty()) return false;
  const std::function<void()> handler = std::move(entries_.front());
  entries_.pop_front();
  // Unlocked first because the handler may enqueue, as the quit handler does.
  lock.unlock();
  RunGuarded(handler);
  return true;
}

void QueueMessagePump::WaitForWork(std::optional<TickTime> deadline) {
  std::unique_lock lock(mutex_);
  not_empty_.wait_until(lock, deadline.value_or(TickTime::max()),
                        [this] { return !entries_.empty(); });
}

void UIMessagePump::PostQuitMessage() {
  Enqueue([this] {
    Quit();
    PostQuitMessage();
  });
}

void UIMessagePump::WaitForWork(std::optional<TickTime> deadline) {
  // A task due in 3 ms waits 10, one due in 25 waits 25; a new entry still ends the wait early.
  if (deadline) deadline = std::max(*deadline, TickClock::now() + kShortestUiTimer);
  QueueMessagePump::WaitForWork(deadline);
}

}  // namespace ubrik
