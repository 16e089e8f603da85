/*
 * Carries tasks from posting threads to the loop's thread and runs them there. Post() appends to a
 * locked queue, which the loop swaps out whole into work_; from there a task runs, waits in
 * delayed_ until due, or waits in deferred_ while runs are nested. The pump asks for immediate,
 * due and idle work in that order.
 */
#include "base/thread/message_loop.h"

#include <utility>

#include "base/thread/queue_pumps.h"
#include "base/thread/thread.h"

namespace ubrik {
namespace {

thread_local MessageLoop* t_current_loop = nullptr;

std::unique_ptr<MessagePump> make_pump(LoopType type) {
  if (type == LoopType::kUI) return std::make_unique<UIMessagePump>();
  if (type == LoopType::kIO) return std::make_unique<IOMessagePump>();
  return std::make_unique<DefaultMessagePump>();
}

template <typename T>
T take_front(std::deque<T>& queue) {
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

}  // namespace

bool MessageLoopProxy::BelongsToCurrentThread() const {
  return t_current_loop && t_current_loop->proxy().get() == this;
}

bool MessageLoopProxy::Post(Closure task, TimeDelta delay, bool nestable) {
  std::optional<TickTime> run_at;
  if (delay.count() != 0) run_at = TickClock::now() + delay;
  const std::lock_guard lock(mutex_);
  if (!pump_) return false;
  incoming_.push_back({std::move(task), run_at, nestable});
  // One wake-up per batch is enough, since the loop takes the whole queue at once. Calling under
  // the lock keeps the pump alive, because the loop's destructor must first get through
  // SetPump(nullptr).
  if (incoming_.size() == 1) pump_->WakeUp();
  return true;
}

std::deque<QueuedTask> MessageLoopProxy::TakeIncomingTasks() {
  std::deque<QueuedTask> batch;
  const std::lock_guard lock(mutex_);
  batch.swap(incoming_);
  return batch;
}

void MessageLoopProxy::SetPump(MessagePump* pump) {
  const std::lock_guard lock(mutex_);
  pump_ = pump;
}

MessageLoop::MessageLoop(LoopType type)
    : pump_(make_pump(type)), proxy_(std::make_shared<MessageLoopProxy>()) {
  proxy_->SetPump(pump_.get());
  t_current_loop = this;
}

MessageLoop::~MessageLoop() {
  // What a dropped task holds may post again as it dies, so the door closes first.
  proxy_->SetPump(nullptr);
  work_.clear();
  // The batch is destroyed after the lock is released, so a dying task that posts can take the
  // lock again.
  proxy_->TakeIncomingTasks();
  deferred_.clear();
  while (!delayed_.empty()) delayed_.erase(delayed_.begin());
  t_current_loop = nullptr;
}

MessageLoop* MessageLoop::CurrentLoop() {
  return t_current_loop;
}

void MessageLoop::Run() {
  // A nested run starts without the outer run's quit request and puts it back at the end, so one
  // request ends one level.
  const bool outer_quit_requested = std::exchange(quit_requested_, false);
  ++run_depth_;
  pump_->Run(*this);
  --run_depth_;
  quit_requested_ = outer_quit_requested;
}

bool MessageLoop::RunImmediateWork() {
  for (;;) {
    if (work_.empty()) work_ = proxy_->TakeIncomingTasks();
    if (work_.empty()) return false;
    QueuedTask next = take_front(work_);
    if (const std::optional<TickTime> run_at = next.run_at) {
      delayed_.emplace(*run_at, std::move(next));
    } else if (RunOrDeferTask(std::move(next))) {
      return true;
    }
  }
}

bool MessageLoop::RunDueDelayedWork(std::optional<TickTime>& next_due) {
  while (!delayed_.empty()) {
    if (const TickTime due = delayed_.begin()->first; due > TickClock::now()) {
      next_due = due;
      return false;
    }
    // Taken out of the map before it runs, so a nested run inside the task cannot meet it again.
    if (RunOrDeferTask(std::move(delayed_.extract(delayed_.begin()).mapped()))) return true;
  }
  return false;
}

bool MessageLoop::RunIdleWork() {
  if (run_depth_ == 1 && !deferred_.empty()) {
    RunGuarded(take_front(deferred_));
    return true;
  }
  if (quit_requested_) pump_->Quit();
  return false;
}

bool MessageLoop::RunOrDeferTask(QueuedTask queued) {
  // When a task calls Run(), the depth is 2 and a non-nestable task is parked; back at depth 1,
  // RunIdleWork() runs it. False makes the caller look for another task.
  if (!queued.nestable && run_depth_ > 1) {
    deferred_.push_back(std::move(queued.task));
    return false;
  }
  RunGuarded(queued.task);
  return true;
}

}  // namespace ubrik
