/*
 * Runs a message loop on a thread of its own that can be started, stopped and started again.
 * control_mutex_ puts starts and stops in order and is held during joins, while mutex_ guards only
 * running_ and proxy_. A start returns once the new thread has run its init closure and handed
 * over its loop's proxy; tasks and the request to quit travel through that proxy.
 */
#include "base/thread/framework_thread.h"

#include <future>
#include <utility>

#include "base/sdk_log.h"

namespace ubrik {

FrameworkThread::FrameworkThread(std::string name, ThreadPriority priority)
    : FrameworkThread(std::move(name), priority, nullptr, nullptr) {}

FrameworkThread::FrameworkThread(std::string name, ThreadPriority priority, Closure init,
                                 Closure cleanup)
    : name_(std::move(name)),
      priority_(priority),
      init_(std::move(init)),
      cleanup_(std::move(cleanup)) {}

FrameworkThread::~FrameworkThread() {
  Stop();
}

bool FrameworkThread::StartWithLoop(LoopType type) {
  // On the thread itself, waiting for control_mutex_ could deadlock with a Stop() elsewhere that
  // holds it while joining this thread.
  if (const auto own = proxy(); own && own->BelongsToCurrentThread()) return running();
  const std::lock_guard control(control_mutex_);
  if (running()) return true;
  thread_.Join();  // One that stopped itself.

  const auto started = std::make_shared<std::promise<std::shared_ptr<MessageLoopProxy>>>();
  auto loop_proxy = started->get_future();
  // Held until the proxy is stored, since a task posted by number may already ask for it.
  const std::lock_guard lock(mutex_);
  running_ = thread_.Create(name_, priority_, [type, started, init = init_, cleanup = cleanup_] {
    MessageLoop loop(type);
    RunGuarded(init);
    // Comes after init, so init must not ask this object for its proxy or running state: mutex_ is
    // held until this value arrives.
    started->set_value(loop.proxy());
    loop.Run();
    RunGuarded(cleanup);
  });
  if (running_) proxy_ = loop_proxy.get();
  return running_;
}

void FrameworkThread::Stop() {
  if (const auto own = proxy(); own && own->BelongsToCurrentThread()) return RequestQuit();
  const std::lock_guard control(control_mutex_);
  RequestQuit();
  // mutex_ is free again here, so the last tasks can still call proxy().
  thread_.Join();
}

void FrameworkThread::RequestQuit() {
  const std::lock_guard lock(mutex_);
  // Posts one quit for each run, however often a stop is requested.
  if (!std::exchange(running_, false)) return;
  proxy_->PostNonNestableTask([] { MessageLoop::CurrentLoop()->QuitWhenIdle(); });
}

bool FrameworkThread::running() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

std::shared_ptr<MessageLoopProxy> FrameworkThread::proxy() const {
  const std::lock_guard lock(mutex_);
  return proxy_;
}

bool FrameworkThread::PostDelayedTask(Closure task, TimeDelta delay) {
  const std::shared_ptr<MessageLoopProxy> target = proxy();
  // False before the first start, when there is no proxy.
  return target && target->PostDelayedTask(std::move(task), delay);
}

}  // namespace ubrik

namespace plax {

WorkThread::WorkThread(int identifier, std::string name, ubrik::ThreadPriority priority)
    : FrameworkThread(
          std::move(name), priority,
          [identifier] {
            // Runs as init, on the new thread. A taken identifier is only logged; the loop runs
            // all the same.
            if (!ubrik::ThreadMap::RegisterThread(identifier)) {
              log_error("thread id {0} is taken", identifier);
            }
          },
          [] { ubrik::ThreadMap::UnregisterThread(); }) {}

}  // namespace plax
