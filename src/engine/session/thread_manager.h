#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/worker_thread.h"

namespace plax {

// A session's threads besides its own: one sender, one for what loss recovery puts out, and a pool
// of receive workers. Each member is tied to one receive worker, so its packets stay in order while
// those of different members run in parallel. Thread-safe. A task that throws is logged and
// dropped.
class ThreadManager {
 public:
  using Task = WorkerThread::Task;

  explicit ThreadManager(unsigned cpus = std::thread::hardware_concurrency());
  ~ThreadManager() { stop_all(); }

  // Says whether anything of a member is subscribed to; others get no worker. Set it before the
  // first task. It is called with no lock of this class held.
  void set_attach_filter(std::function<bool(uint64_t uid)> wanted) { wanted_ = std::move(wanted); }

  // Drops the task when the member has no worker, unless `create` gets it one.
  void invoke_on_recv_worker(Task task, uint64_t uid, bool create);
  // Both hold the task back to the end of the caller's batch, if it has one (WorkerThread::Batch).
  void invoke_on_check_packet_worker(Task task) {
    check_packet_worker_.post_batched(std::move(task));
  }
  // False, and the task is dropped, once the sender has stopped.
  bool invoke_on_send_worker(Task task) { return sender_.post(std::move(task)); }

  // Drops the backlog of a receive worker that has fallen hopelessly behind. Cheap: it looks only
  // every few seconds. For one thread only.
  void check_workers(int64_t now_ms);

  // These two wait for the running task of each worker that they end, so the caller must hold no
  // lock that a task may want. A receive worker ends with its last member.
  void detach_user(uint64_t uid);
  void stop_all();

 private:
  struct Slot {
    std::unique_ptr<WorkerThread> worker;
    size_t users = 0;
  };

  bool post_if_attached(Task& task, uint64_t uid);
  size_t choose_slot() const;

  std::function<bool(uint64_t uid)> wanted_;
  int64_t last_check_ms_ = 0;
  WorkerThread sender_{"[engine]sender"};
  WorkerThread check_packet_worker_{"[engine]check_packet_worker"};

  std::mutex mutex_;         // Guards the two below.
  std::vector<Slot> slots_;  // Empty once stopped.
  std::unordered_map<uint64_t, size_t> slot_of_user_;
};

}  // namespace plax
