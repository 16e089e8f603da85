#include "engine/session/thread_manager.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kCheckIntervalMs = 5000;
constexpr size_t kBusyQueueSize = 50;

}  // namespace

ThreadManager::ThreadManager(unsigned cpus) : slots_(2 * size_t{std::max(cpus, 1u)}) {
  ELOG(kInfo, "[Thread]ThreadManager");
  ELOG(kInfo, "[Thread]cpus %u,max_recv_thread_nums %zu", cpus, slots_.size());
}

void ThreadManager::invoke_on_recv_worker(Task task, uint64_t uid, bool create) {
  if (post_if_attached(task, uid) || !create || (wanted_ && !wanted_(uid))) return;

  const std::lock_guard lock(mutex_);
  if (slots_.empty()) return;
  if (!slot_of_user_.contains(uid)) {
    const size_t index = choose_slot();
    Slot& slot = slots_[index];
    if (!slot.worker)
      slot.worker = std::make_unique<WorkerThread>("[engine]" + std::to_string(index));
    ++slot.users;
    slot_of_user_[uid] = index;
    ELOG(kInfo, "[Thread]user %" PRIu64 " attach to thread %zu", uid, index);
  }
  slots_[slot_of_user_[uid]].worker->post_batched(std::move(task));
}

bool ThreadManager::post_if_attached(Task& task, uint64_t uid) {
  const std::lock_guard lock(mutex_);
  const auto found = slot_of_user_.find(uid);
  if (found == slot_of_user_.end()) return false;
  slots_[found->second].worker->post_batched(std::move(task));
  return true;
}

// The first free slot, or else the last of those with the fewest members.
size_t ThreadManager::choose_slot() const {
  size_t best = 0;
  for (size_t index = 0; index < slots_.size(); ++index) {
    if (slots_[index].users == 0) return index;
    if (slots_[index].users <= slots_[best].users) best = index;
  }
  return best;
}

void ThreadManager::check_workers(int64_t now_ms) {
  if (last_check_ms_ == 0) last_check_ms_ = now_ms;
  if (now_ms - last_check_ms_ < kCheckIntervalMs) return;
  last_check_ms_ = now_ms;

  const std::lock_guard lock(mutex_);
  for (const Slot& slot : slots_) {
    const size_t queued = slot.worker ? slot.worker->queue_size() : 0;
    if (queued <= kBusyQueueSize) continue;
    const char* name = slot.worker->name().c_str();
    ELOG(kInfo, "[Thread] thread %s is busy,queue_size %zu", name, queued);
    if (queued / slot.users >= kBusyQueueSize) {
      slot.worker->clear();
      ELOG(kInfo, "[Thread] thread %s is busy,clear message queue", name);
    }
  }
}

void ThreadManager::detach_user(uint64_t uid) {
  // Joined after the lock is released, because its running task may be posting through this class.
  std::unique_ptr<WorkerThread> unused;
  const std::lock_guard lock(mutex_);
  const auto user = slot_of_user_.extract(uid);
  if (!user) return;
  ELOG(kInfo, "[Thread]user %" PRIu64 " detach from thread %zu", uid, user.mapped());
  Slot& slot = slots_[user.mapped()];
  if (--slot.users == 0) unused = std::move(slot.worker);
}

void ThreadManager::stop_all() {
  std::vector<Slot> slots;
  {
    const std::lock_guard lock(mutex_);
    slots.swap(slots_);
    slot_of_user_.clear();
  }
  sender_.stop();
  slots.clear();
  check_packet_worker_.stop();
}

}  // namespace plax
