#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/engine_thread.h"

namespace plax {

// An engine thread that runs posted tasks in order. It starts when made. Any thread may use it,
// its own tasks included. A task's exception is logged, and the next task runs.
class WorkerThread {
  struct Queue;

 public:
  using Task = std::function<void()>;

  // While one lives on a thread, what that thread posts with `post_batched` waits for its end, and
  // then each worker is woken once for all of it, in posting order. A worker holds one while it
  // runs the tasks that wait for it, so that a burst of packets crosses to the next thread with
  // one wake-up rather than one for each. Not for use across threads.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    friend class WorkerThread;
    // By worker, in the order of their first post. An entry whose queue is null is storage kept
    // for the next worker that this batch posts to.
    using Posts = std::vector<std::pair<std::shared_ptr<Queue>, std::vector<Task>>>;

    Batch* const outer_;
    Posts posts_;
    // The storage of this thread's last outermost batch, handed to the next one, so that a thread
    // that batches a few tasks at every wake-up does not allocate for them each time.
    static thread_local Posts spare_;
  };

  explicit WorkerThread(std::string name);
  ~WorkerThread();

  // Never blocks. False, and the task is dropped, once the worker is stopped.
  bool post(Task task);
  // As `post`, but held back to the end of this thread's batch when it has one (or until a few
  // have gathered). Dropped then, without a word, if the worker stops meanwhile. A thread that
  // posts to a worker both ways gets no order between the two.
  void post_batched(Task task);
  // Tasks that wait; the running one does not count.
  size_t queue_size() const;
  // Drops the waiting tasks.
  void clear();
  // Drops the waiting tasks, refuses new ones and, unless called by a task, waits for the running
  // one. Do not hold a lock that a task may want.
  void stop();

  const std::string& name() const { return thread_.name(); }

 private:
  // Shared with the thread, which outlives this object when a task destroys it.
  const std::shared_ptr<Queue> queue_;
  BASE::Thread thread_;
};

}  // namespace plax
