/*
 * These tests tell from the outside which worker runs a member's tasks and which tasks are
 * dropped. A probe task reports the name of its thread, and its broken promise shows that it was
 * dropped. Other tasks hold a worker busy, so that what queues behind them is known exactly when
 * the manager checks, detaches or stops.
 */
#include "engine/session/thread_manager.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>

#include "support/wait.h"

namespace plax {
namespace {

// Waits for everything that the member's worker has been given so far.
std::string worker_of(ThreadManager& workers, uint64_t uid, bool create = true) {
  // Once moved into the task, the promise has no other owner, so a dropped task breaks it and
  // get() throws instead of blocking for ever.
  auto name = std::make_shared<std::promise<std::string>>();
  auto future = name->get_future();
  workers.invoke_on_recv_worker(
      [name = std::move(name)] {
        char text[16] = {};
        pthread_getname_np(pthread_self(), text, sizeof text);
        name->set_value(text);
      },
      uid, create);
  try {
    return future.get();
  } catch (const std::future_error&) {
    return "none";
  }
}

TEST(ThreadManager, MembersFillFreeSlotsAndThenTheLeastBusy) {
  ThreadManager workers(2);
  workers.set_attach_filter([](uint64_t uid) { return uid != 99; });
  EXPECT_EQ(worker_of(workers, 99), "none");
  EXPECT_EQ(worker_of(workers, 1, /*create=*/false), "none");

  // The refused calls above took no slot, as member 0 still gets slot 0. Among equally busy
  // workers the highest slot wins: member 4 finds one member on each and joins 3, then member 5
  // joins 2.
  const int slots[] = {0, 1, 2, 3, 3, 2};
  for (uint64_t uid = 0; uid < 6; ++uid) {
    EXPECT_EQ(worker_of(workers, uid), "[engine]" + std::to_string(slots[uid]));
  }
  workers.detach_user(1);
  workers.detach_user(3);
  // Slot 3 outlives member 3 because member 4 is still on it, while slot 1 has emptied and goes to
  // member 6.
  EXPECT_EQ(worker_of(workers, 4, /*create=*/false), "[engine]3");
  EXPECT_EQ(worker_of(workers, 6), "[engine]1");

  workers.stop_all();
  EXPECT_EQ(worker_of(workers, 7), "none");
}

TEST(ThreadManager, ABacklogIsDroppedOnlyWhenItIsLargePerMember) {
  for (const auto& [backlog, expected_runs] : {std::pair{99, 99}, {100, 0}}) {
    std::atomic<bool> blocked = false, released = false;
    std::atomic<int> runs = 0;
    ThreadManager workers(1);
    for (const uint64_t uid : {1, 2, 3}) worker_of(workers, uid);  // 2 and 3 share a worker.
    workers.invoke_on_recv_worker(
        [&] {
          blocked = true;
          released.wait(false);
        },
        2, false);
    // The blocker must be running before the backlog is posted, so that exactly `backlog` tasks
    // wait behind it. Over two members, 100 is 50 each and is dropped, while 99 is kept.
    ASSERT_TRUE(test::wait_until([&] { return blocked.load(); }));
    for (int i = 0; i < backlog; ++i) workers.invoke_on_recv_worker([&] { ++runs; }, 3, false);
    workers.check_workers(1000);
    workers.check_workers(6000);
    released = true;
    released.notify_all();
    worker_of(workers, 3);
    EXPECT_EQ(runs, expected_runs);
  }
}

// Each worker's running task posts through the manager until its own queue has been dropped, that
// is, while it is being waited for.
TEST(ThreadManager, EndingAWorkerWaitsForItsTaskAndDropsTheRest) {
  ThreadManager workers(1);
  std::atomic<int> started = 0, finished = 0;
  const auto occupy = [&](auto post) {
    auto queued = std::make_shared<int>();
    post([&, dropped = std::weak_ptr(queued)] {
      ++started;
      while (!dropped.expired()) workers.invoke_on_recv_worker([] {}, 50, false);
      ++finished;
    });
    // This task holds the last strong reference, so the spinning task ends only when this one is
    // destroyed unrun.
    post([queued = std::move(queued)] { ADD_FAILURE() << "a queued task ran"; });
  };
  occupy([&](auto task) { workers.invoke_on_recv_worker(std::move(task), 1, true); });
  occupy([&](auto task) { workers.invoke_on_recv_worker(std::move(task), 2, true); });
  occupy([&](auto task) { workers.invoke_on_send_worker(std::move(task)); });
  occupy([&](auto task) { workers.invoke_on_check_packet_worker(std::move(task)); });
  // A task that had not started could be dropped itself, and `finished` would fall short.
  ASSERT_TRUE(test::wait_until([&] { return started == 4; }));

  workers.detach_user(1);
  EXPECT_EQ(finished, 1);
  workers.stop_all();
  EXPECT_EQ(finished, 4);
}

}  // namespace
}  // namespace plax
