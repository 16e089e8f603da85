/*
 * Maps numbers to message loops and posts through that map. A thread registers its own loop; a
 * poster copies the proxy under the lock but posts after releasing it, so a loop that is destroyed
 * in between just makes the post return false. Repeated tasks need no number, as they go to the
 * calling thread's loop.
 */
#include "base/thread/post_task.h"

#include <map>
#include <mutex>

#include "base/immortal.h"
#include "base/thread/thread.h"

namespace ubrik {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<int, std::shared_ptr<MessageLoopProxy>> loops;
};

Registry& registry() {
  static plax::Immortal<Registry> registry;
  return *registry;
}

thread_local int t_identifier = -1;
thread_local int t_registrations = 0;

// Posting the next run after this one counts the delay from its end. With times at 3, the tasks
// carry 3, 2 and 1, and the last posts nothing.
void RunRepeatedly(const WeakCallback<Closure>& task, TimeDelta delay, int times) {
  RunGuarded(std::cref(task));
  if (task.Expired() || times == 1) return;
  PostRepeatedTask(task, delay, times == kRepeatForever ? times : times - 1);
}

}  // namespace

bool ThreadMap::RegisterThread(int identifier) {
  const MessageLoop* loop = MessageLoop::CurrentLoop();
  if (identifier < 0 || !loop) return false;
  if (identifier != t_identifier) {
    const std::lock_guard lock(registry().mutex);
    // The count is tested first, so a thread that holds another number adds no entry.
    if (t_registrations > 0 || !registry().loops.emplace(identifier, loop->proxy()).second)
      return false;
    t_identifier = identifier;
  }
  ++t_registrations;
  return true;
}

bool ThreadMap::UnregisterThread() {
  if (t_registrations == 0) return false;
  // Two registrations need two calls; the entry goes with the second.
  if (--t_registrations == 0) {
    const std::lock_guard lock(registry().mutex);
    registry().loops.erase(std::exchange(t_identifier, -1));
  }
  return true;
}

std::shared_ptr<MessageLoopProxy> ThreadMap::GetMessageLoopProxy(int identifier) {
  const std::lock_guard lock(registry().mutex);
  const auto found = registry().loops.find(identifier);
  return found == registry().loops.end() ? nullptr : found->second;
}

int ThreadMap::CurrentIdentifier() {
  return t_identifier;
}

bool PostTask(int identifier, Closure task) {
  return PostDelayedTask(identifier, std::move(task), {});
}

bool PostDelayedTask(int identifier, Closure task, TimeDelta delay) {
  const std::shared_ptr<MessageLoopProxy> proxy = ThreadMap::GetMessageLoopProxy(identifier);
  return proxy && proxy->PostDelayedTask(std::move(task), delay);
}

bool PostRepeatedTask(const WeakCallback<Closure>& task, TimeDelta delay, int times) {
  const MessageLoop* loop = MessageLoop::CurrentLoop();
  if (!loop || (times < 1 && times != kRepeatForever)) return false;
  return loop->proxy()->PostDelayedTask([=] { RunRepeatedly(task, delay, times); }, delay);
}

}  // namespace ubrik
