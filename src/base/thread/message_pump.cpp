#include "base/thread/message_pump.h"

namespace ubrik {

void MessagePump::Run(Delegate& delegate) {
  while (!should_quit_) {
    std::optional<TickTime> next_due;
    bool worked = PollEvent();
    if (!should_quit_) worked |= delegate.RunImmediateWork();
    if (!should_quit_) worked |= delegate.RunDueDelayedWork(next_due);
    if (worked || should_quit_) continue;
    if (!delegate.RunIdleWork() && !should_quit_) WaitForWork(next_due);
  }
  should_quit_ = false;
}

void DefaultMessagePump::WakeUp() {
  // Under the lock: once it is let go, the woken thread may run a task that destroys this pump.
  const std::lock_guard lock(mutex_);
  wake_pending_ = true;
  woken_.notify_one();
}

void DefaultMessagePump::WaitForWork(std::optional<TickTime> deadline) {
  std::unique_lock lock(mutex_);
  woken_.wait_until(lock, deadline.value_or(TickTime::max()), [this] { return wake_pending_; });
  wake_pending_ = false;
}

}  // namespace ubrik
