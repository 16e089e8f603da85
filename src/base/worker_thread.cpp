#include "base/worker_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/call_logged.h"
#include "base/clock.h"

namespace plax {
namespace {

constexpr size_t kLongQueue = 30;
constexpr int64_t kWarningGapMs = 5000;

}  // namespace

// Tasks are run and destroyed outside the lock: what they hold may post when released.
struct WorkerThread::Queue {
  Task next() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopped || !tasks.empty(); });
    if (stopped) return nullptr;
    Task task = std::move(tasks.front());
    tasks.pop_front();
    return task;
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
};

WorkerThread::WorkerThread(std::string name)
    : queue_(std::make_shared<Queue>()), thread_(std::move(name), [queue = queue_] {
        while (const Task task = queue->next()) call_logged("WorkerThread", task);
      }) {
  ELOG(kInfo, "[Thread]create thread %s", this->name().c_str());
  if (!thread_.start()) stop();
}

WorkerThread::~WorkerThread() {
  ELOG(kInfo, "[Thread]destory thread %s", name().c_str());
  stop();
}

bool WorkerThread::post(Task task) {
  // The task may destroy this thread as soon as the lock is let go; the queue outlives it.
  const std::shared_ptr<Queue> queue = queue_;
  {
    const std::lock_guard lock(queue->mutex);
    if (queue->stopped || !task) return false;
    if (queue->warning_due()) {
      ELOG(kWarning, "[rtc_base][%s]msgq size is too long, msgq size = %zu", name().c_str(),
           queue->tasks.size());
    }
    queue->tasks.push_back(std::move(task));
  }
  // Outside the lock, so that the woken thread does not wait at once for the lock it needs.
  queue->changed.notify_one();
  return true;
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
