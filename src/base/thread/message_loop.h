#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/thread/message_pump.h"
#include "base/time_util.h"

namespace ubrik {

using Closure = std::function<void()>;

enum class LoopType { kDefault, kUI, kIO };

struct QueuedTask {
  Closure task;
  std::optional<TickTime> run_at;
  bool nestable = true;
};

// The way into a message loop from any thread. It may outlive the loop; posts then return false.
// Tasks without a delay run in the order of posting, delayed ones by due time and then that order.
class MessageLoopProxy {
 public:
  bool PostTask(Closure task) { return Post(std::move(task), {}, true); }
  bool PostDelayedTask(Closure task, TimeDelta delay) { return Post(std::move(task), delay, true); }
  // These wait until the loop is back in its outermost run.
  bool PostNonNestableTask(Closure task) { return Post(std::move(task), {}, false); }
  bool PostNonNestableDelayedTask(Closure task, TimeDelta delay) {
    return Post(std::move(task), delay, false);
  }

  bool BelongsToCurrentThread() const;

 private:
  friend class MessageLoop;

  bool Post(Closure task, TimeDelta delay, bool nestable);
  std::deque<QueuedTask> TakeIncomingTasks();
  void SetPump(MessagePump* pump);

  std::mutex mutex_;
  std::deque<QueuedTask> incoming_;
  MessagePump* pump_ = nullptr;  // Null once the loop is gone.
};

// The task queue of one thread, which creates, runs and destroys it. Tasks still queued at the end
// are destroyed unrun. An exception from a task is logged, and the loop goes on.
class MessageLoop : private MessagePump::Delegate {
 public:
  explicit MessageLoop(LoopType type = LoopType::kDefault);
  virtual ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The calling thread's loop, or null.
  static MessageLoop* CurrentLoop();

  const std::shared_ptr<MessageLoopProxy>& proxy() const { return proxy_; }
  MessagePump& pump() { return *pump_; }

  // May be called from a task.
  void Run();
  // Ends the innermost run once no task is ready, so tasks posted meanwhile still run.
  void QuitWhenIdle() { quit_requested_ = true; }

 private:
  bool RunImmediateWork() override;
  bool RunDueDelayedWork(std::optional<TickTime>& next_due) override;
  bool RunIdleWork() override;
  bool RunOrDeferTask(QueuedTask queued);

  const std::unique_ptr<MessagePump> pump_;
  const std::shared_ptr<MessageLoopProxy> proxy_;
  std::deque<QueuedTask> work_;
  std::deque<Closure> deferred_;
  std::multimap<TickTime, QueuedTask> delayed_;
  int run_depth_ = 0;
  bool quit_requested_ = false;
};

}  // namespace ubrik
