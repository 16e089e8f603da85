#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/thread/message_loop.h"
#include "base/thread/post_task.h"
#include "base/thread/thread.h"

namespace ubrik {

// A thread that runs a message loop. Thread-safe, and it can be started again after Stop().
class FrameworkThread {
 public:
  explicit FrameworkThread(std::string name, ThreadPriority priority = ThreadPriority::kDefault);
  virtual ~FrameworkThread();

  // Returns once the loop takes tasks. True when the thread runs, also if it did before.
  bool StartWithLoop(LoopType type = LoopType::kDefault);

  // Lets the tasks that are ready run, also those they post; drops delayed ones that are not due;
  // joins. On the thread itself it only asks the loop to end.
  void Stop();

  bool running() const;
  // Null before the first start.
  std::shared_ptr<MessageLoopProxy> proxy() const;
  // False when the thread does not run.
  bool PostTask(Closure task) { return PostDelayedTask(std::move(task), {}); }
  bool PostDelayedTask(Closure task, TimeDelta delay);

 protected:
  // The hooks run on the thread, before the start returns and after the loop has ended. They must
  // not refer to this object, which one of its own tasks may destroy.
  FrameworkThread(std::string name, ThreadPriority priority, Closure init, Closure cleanup);

 private:
  void RequestQuit();

  const std::string name_;
  const ThreadPriority priority_;
  const Closure init_;
  const Closure cleanup_;

  std::mutex control_mutex_;  // Held across a start or a join; never taken by the thread itself.
  Thread thread_;

  mutable std::mutex mutex_;
  std::shared_ptr<MessageLoopProxy> proxy_;
  bool running_ = false;
};

}  // namespace ubrik

namespace plax {

// A framework thread that ubrik::PostTask reaches under its number while it runs.
class WorkThread : public ubrik::FrameworkThread {
 public:
  WorkThread(int identifier, std::string name,
             ubrik::ThreadPriority priority = ubrik::ThreadPriority::kDefault);
};

}  // namespace plax
