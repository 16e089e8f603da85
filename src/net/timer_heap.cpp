#include "net/timer_heap.h"

#include <algorithm>

#include "base/clock.h"

namespace Net {

int64_t TimerHeap::push(std::weak_ptr<TimerEvent> event, int64_t delay_ms) {
  const std::lock_guard lock(mutex_);
  const int64_t deadline_us = plax::now_us() + delay_ms * 1000;
  entries_.push_back({deadline_us, arrivals_++, std::move(event)});
  std::push_heap(entries_.begin(), entries_.end(), std::greater<>());
  return deadline_us;
}

void TimerHeap::drop_released_top() {
  while (!entries_.empty() && entries_.front().event.expired()) {
    std::pop_heap(entries_.begin(), entries_.end(), std::greater<>());
    entries_.pop_back();
  }
}

std::optional<int64_t> TimerHeap::next_wake_us(int64_t slack_us) {
  const std::lock_guard lock(mutex_);
  drop_released_top();
  if (entries_.empty()) return std::nullopt;
  const int64_t earliest_us = entries_.front().deadline_us;
  int64_t wake_us = earliest_us;
  for (const Entry& entry : entries_) {
    if (entry.deadline_us <= earliest_us + slack_us && !entry.event.expired()) {
      wake_us = std::max(wake_us, entry.deadline_us);
    }
  }
  return wake_us;
}

std::vector<std::weak_ptr<TimerEvent>> TimerHeap::take_due() {
  std::vector<std::weak_ptr<TimerEvent>> due;
  const int64_t now_us = plax::now_us();
  const std::lock_guard lock(mutex_);
  while (!entries_.empty() && entries_.front().deadline_us <= now_us) {
    std::pop_heap(entries_.begin(), entries_.end(), std::greater<>());
    due.push_back(std::move(entries_.back().event));
    entries_.pop_back();
  }
  return due;
}

void TimerHeap::process(const std::function<bool()>& go_on) {
  for (const auto& due : take_due()) {
    if (!go_on()) return;
    const auto event = due.lock();
    if (!event) continue;
    if (const auto delay_ms = (*event)()) push(event, *delay_ms);
  }
}

}  // namespace Net
