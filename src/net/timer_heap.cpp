#include "net/timer_heap.h"

#include "base/clock.h"

namespace Net {

void TimerHeap::push(std::weak_ptr<TimerEvent> event, int64_t delay_ms) {
  const std::lock_guard lock(mutex_);
  entries_.push({plax::now_us() + delay_ms * 1000, arrivals_++, std::move(event)});
}

std::optional<int64_t> TimerHeap::next_deadline_us() {
  const std::lock_guard lock(mutex_);
  while (!entries_.empty() && entries_.top().event.expired()) entries_.pop();
  if (entries_.empty()) return std::nullopt;
  return entries_.top().deadline_us;
}

std::vector<std::weak_ptr<TimerEvent>> TimerHeap::take_due() {
  std::vector<std::weak_ptr<TimerEvent>> due;
  const int64_t now_us = plax::now_us();
  const std::lock_guard lock(mutex_);
  for (; !entries_.empty() && entries_.top().deadline_us <= now_us; entries_.pop())
    due.push_back(entries_.top().event);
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
