#include "base/worker_thread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <utility>

#include "base/call_logged.h"
#include "base/clock.h"

namespace plax {
namespace {

constexpr size_t kLongQueue = 30;
constexpr int64_t kWarningGapMs = 5000;
// A batch hands on no more than this at once, so that a long one does not starve the next thread.
constexpr size_t kMostHeldBack = 16;

// The innermost batch of this thread.
thread_local WorkerThread::Batch* current_batch = nullptr;

}  // namespace

// Tasks are run and destroyed outside the lock: what they hold may post when released.
struct WorkerThread::Queue {
  // Null once stopped, or at once when nothing waits and `wait` is false.
  Task next(bool wait) {
    std::unique_lock lock(mutex);
    if (wait) changed.wait(lock, [&] { return stopped || !tasks.empty(); });
    if (stopped || tasks.empty()) return nullptr;
    Task task = std::move(tasks.front());
    tasks.pop_front();
    return task;
  }

  // Takes the tasks in their order; false when none was taken because the queue has stopped.
  bool push(std::span<Task> more) {
    {
      const std::lock_guard lock(mutex);
      if (stopped) return false;
      for (Task& task : more) {
        if (!task) continue;
        if (warning_due()) {
          ELOG(kWarning, "[rtc_base][%s]msgq size is too long, msgq size = %zu", name.c_str(),
               tasks.size());
        }
        tasks.push_back(std::move(task));
      }
    }
    // Outside the lock, so that the woken thread does not wait at once for the lock it needs.
    changed.notify_one();
    return true;
  }

  bool warning_due() {
    if (tasks.size() <= kLongQueue || now_ms() - last_warning_ms <= kWarningGapMs) return false;
    last_warning_ms = now_ms();
    return true;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Task> tasks;
  bool stopped = false;
  int64_t last_warning_ms = 0;
  std::string name;  // The worker's, for the warning; a batch may arrive after the worker has gone.
};

thread_local WorkerThread::Batch::Posts WorkerThread::Batch::spare_;

WorkerThread::Batch::Batch() : outer_(current_batch), posts_(std::exchange(spare_, {})) {
  current_batch = this;
}

WorkerThread::Batch::~Batch() {
  current_batch = outer_;
  for (auto& [queue, tasks] : posts_) {
    if (queue) queue->push(tasks);
    queue.reset();
    // Only what a stopped worker refused is left to release, and what that posts goes elsewhere:
    // this batch is no longer the thread's.
    tasks.clear();
  }
  if (posts_.size() > spare_.size()) spare_ = std::move(posts_);
}

WorkerThread::WorkerThread(std::string name)
    : queue_(std::make_shared<Queue>()), thread_(std::move(name), [queue = queue_] {
        for (Task task; (task = queue->next(/*wait=*/true));) {
          // What the tasks that wait now post leaves together once the queue has run dry.
          const Batch batch;
          do {
            call_logged("WorkerThread", task);
          } while ((task = queue->next(/*wait=*/false)));
        }
      }) {
  queue_->name = this->name();
  ELOG(kInfo, "[Thread]create thread %s", this->name().c_str());
  if (!thread_.start()) stop();
}

WorkerThread::~WorkerThread() {
  ELOG(kInfo, "[Thread]destory thread %s", name().c_str());
  stop();
}

bool WorkerThread::post(Task task) {
  if (!task) return false;
  // The task may destroy this thread as soon as the lock is let go; the queue outlives it.
  const std::shared_ptr<Queue> queue = queue_;
  return queue->push(std::span(&task, 1));
}

void WorkerThread::post_batched(Task task) {
  if (!current_batch) {
    post(std::move(task));
    return;
  }
  auto& posts = current_batch->posts_;
  auto found = std::find_if(posts.begin(), posts.end(),
                            [&](const auto& post) { return post.first == queue_; });
  if (found == posts.end()) {
    found = std::find_if(posts.begin(), posts.end(), [](const auto& post) { return !post.first; });
    if (found == posts.end()) found = posts.insert(posts.end(), {nullptr, {}});
    found->first = queue_;
  }
  std::vector<Task>& held = found->second;
  held.push_back(std::move(task));
  if (held.size() < kMostHeldBack) return;
  // Those taken leave only empty tasks behind.
  if (queue_->push(held)) {
    held.clear();
    return;
  }
  // Taken out first: a dropped task may post again while it is released.
  std::vector<Task> dropped = std::exchange(held, {});
}

size_t WorkerThread::queue_size() const {
  const std::lock_guard lock(queue_->mutex);
  return queue_->tasks.size();
}

void WorkerThread::clear() {
  std::deque<Task> dropped;
  const std::lock_guard lock(queue_->mutex);
  dropped.swap(queue_->tasks);
}

void WorkerThread::stop() {
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->stopped = true;
    queue_->changed.notify_one();
  }
  clear();
  thread_.join();
}

}  // namespace plax
