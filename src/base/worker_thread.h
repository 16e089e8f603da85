#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/engine_thread.h"

namespace plax {

// An engine thread that runs posted tasks in order. It starts when made. Any thread may use it,
// its own tasks included. A task's exception is logged, and the next task runs.
class WorkerThread {
 public:
  using Task = std::function<void()>;

  explicit WorkerThread(std::string name);
  ~WorkerThread();

  // Never blocks. False, and the task is dropped, once the worker is stopped.
  bool post(Task task);
  // Tasks that wait; the running one does not count.
  size_t queue_size() const;
  // Drops the waiting tasks.
  void clear();
  // Drops the waiting tasks, refuses new ones and, unless called by a task, waits for the running
  // one. Do not hold a lock that a task may want.
  void stop();

  const std::string& name() const { return thread_.name(); }

 private:
  struct Queue;

  // Shared with the thread, which outlives this object when a task destroys it.
  const std::shared_ptr<Queue> queue_;
  BASE::Thread thread_;
};

}  // namespace plax
