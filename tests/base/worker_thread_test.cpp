/*
 * Checks the worker thread's queue: order, backlog report, batched posts, and stopping from either
 * side. Posted tasks go straight to the queue, while post_batched holds them back as long as a
 * batch is open on the posting thread. Tests block the worker with a promise to fix what is
 * waiting, then release it and poll an atomic counter. Vectors filled by tasks have no lock and
 * are read only once a future, a counter or stop shows that the tasks are done.
 */
#include "base/worker_thread.h"

#include <gmock/gmock.h>

#include <future>
#include <numeric>

#include "base/engine_log.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

TEST(WorkerThread, RunsTasksInOrderPastAnException) {
  std::vector<int> order;
  std::promise<std::string> system_name;
  WorkerThread worker("[engine]check_packet_worker");
  worker.post([&] { order.push_back(1); });
  worker.post([] { throw std::runtime_error("bad packet"); });
  worker.post([&] { order.push_back(2); });
  worker.post([&] {
    // Linux thread names hold 15 characters and a final zero, so the long name is cut to
    // "[engine]check_p".
    char name[16];
    pthread_getname_np(pthread_self(), name, sizeof name);
    system_name.set_value(name);
  });
  EXPECT_EQ(system_name.get_future().get(), "[engine]check_p");
  EXPECT_THAT(order, testing::ElementsAre(1, 2));
}

TEST(WorkerThread, ABacklogIsReportedOnceAndCanBeDropped) {
  const test::TempFolder folder;
  engine_logger().open({.level = 4, .directory = folder.path(), .name = "e", .head_flags = 0});
  std::promise<void> release;
  std::atomic<int> ran = 0;
  WorkerThread worker("busy");
  worker.post([&] { release.get_future().wait(); });
  // Waits until the blocking task has been taken off the queue; otherwise it might still be
  // counted among the 40 below.
  ASSERT_TRUE(test::wait_until([&] { return worker.queue_size() == 0; }));
  // A dropped task that ran after all would add 100, so the later wait for exactly 1 could not
  // succeed.
  for (int i = 0; i < 40; ++i) worker.post([&] { ran += 100; });
  EXPECT_EQ(worker.queue_size(), 40u);
  worker.clear();
  worker.post([&] { ++ran; });
  release.set_value();
  EXPECT_TRUE(test::wait_until([&] { return ran == 1; }));
  worker.stop();
  EXPECT_FALSE(worker.post([] {}));
  // The report comes as the queue passes 30, with the size 31. The nine posts after that add no
  // second line.
  EXPECT_EQ(test::read_file(folder / "e.log"),
            " [rtc_base][busy]msgq size is too long, msgq size = 31\r\n");
  engine_logger().close();
}

TEST(WorkerThread, ABatchHandsItsPostsOnTogetherWhenItEnds) {
  WorkerThread worker("batched");
  std::vector<int> order;
  std::atomic<int> ran = 0;
  {
    const WorkerThread::Batch batch;
    for (int i = 0; i < 20; ++i) {
      worker.post_batched([&, i] {
        order.push_back(i);
        ++ran;
      });
    }
    // A long batch lets the first few go on before it ends, but holds the rest back.
    ASSERT_TRUE(test::wait_until([&] { return ran == 16; }));
    // The remaining four tasks are still with the batch and not in the worker's queue; they arrive
    // when the batch ends.
    EXPECT_EQ(worker.queue_size(), 0u);
  }
  ASSERT_TRUE(test::wait_until([&] { return ran == 20; }));
  EXPECT_EQ(order, (std::vector<int>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  // Without a batch, it is an ordinary post.
  worker.post_batched([&] { ++ran; });
  EXPECT_TRUE(test::wait_until([&] { return ran == 21; }));
}

// A thread's batches hand their storage on to the next one, whose workers may come in another
// order; what a stopped worker refuses must still be released.
TEST(WorkerThread, BatchAfterBatchRunsEachTaskOnceInItsOrder) {
  WorkerThread first("first"), second("second"), stopped("stopped");
  stopped.stop();
  // The refused closures each hold a copy, so a final count of 1 shows that all of them were
  // released.
  const auto refused = std::make_shared<int>(0);
  std::vector<int> first_ran, second_ran;
  std::atomic<int> done = 0;
  int first_posted = 0, second_posted = 0;
  for (int round = 0; round < 60; ++round) {
    const WorkerThread::Batch batch;
    if (round % 3 == 0) stopped.post_batched([refused, &done] { done += 1000; });
    // Up to 40 tasks, past the most that a batch holds back, with either worker first.
    for (int i = 0; i < round % 41; ++i) {
      if ((i + round) % 3 == 0) {
        // The number is taken when the task is posted, so each worker's list must come out as 0,
        // 1, 2 and so on, however the two workers alternate.
        second.post_batched([&, n = second_posted++] {
          second_ran.push_back(n);
          ++done;
        });
      } else {
        first.post_batched([&, n = first_posted++] {
          first_ran.push_back(n);
          ++done;
        });
      }
    }
  }
  // Waiting for at least the total lets a task that ran twice end the wait too, and the exact
  // comparison below then reports it.
  ASSERT_TRUE(test::wait_until([&] { return done >= first_posted + second_posted; }));
  std::vector<int> first_expected(first_posted), second_expected(second_posted);
  std::iota(first_expected.begin(), first_expected.end(), 0);
  std::iota(second_expected.begin(), second_expected.end(), 0);
  first.stop();
  second.stop();
  EXPECT_EQ(first_ran, first_expected);
  EXPECT_EQ(second_ran, second_expected);
  EXPECT_EQ(done, first_posted + second_posted);
  EXPECT_EQ(refused.use_count(), 1);
}

TEST(WorkerThread, WhatAWorkersWaitingTasksPostLeavesOnceItsQueueRunsDry) {
  WorkerThread first("first"), second("second");
  std::promise<void> release;
  std::vector<size_t> waiting_behind;
  std::atomic<int> done = 0;
  // Blocks the first worker so that its three tasks are all waiting when it is released. They open
  // no batch of their own: the worker holds their posts back until its queue is empty.
  first.post([&] { release.get_future().wait(); });
  for (int i = 0; i < 3; ++i) {
    first.post([&] {
      second.post_batched([&] {
        waiting_behind.push_back(second.queue_size());
        ++done;
      });
    });
  }
  release.set_value();
  ASSERT_TRUE(test::wait_until([&] { return done == 3; }));
  // The second worker found all three in its queue at once: one wake-up, not three.
  EXPECT_THAT(waiting_behind, testing::ElementsAre(2, 1, 0));
}

// In each round the worker's own task and the test thread both call stop, in whichever order they
// get there, and the destructor follows.
TEST(WorkerThread, MayBeStoppedFromBothSidesOrDestroyedByItsOwnTask) {
  for (int round = 0; round < 100; ++round) {
    WorkerThread worker("stopped");
    worker.post([&] { worker.stop(); });
    worker.stop();
  }
  const auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto* worker = new WorkerThread("destroyed");
  // Captured by value, as the task goes on after the delete: the closure must survive its worker
  // for the last assignment, and the shared flag must survive for the test to read.
  worker->post([=] {
    delete worker;
    *destroyed = true;
  });
  EXPECT_TRUE(test::wait_until([&] { return destroyed->load(); }));
}

TEST(EngineThread, AnExceptionEndsOnlyItsThread) {
  bool ran = false;
  BASE::Thread thread("throws", [&] {
    ran = true;
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(thread.start());
  // A second start is refused whether the first run is still going or has already ended in its
  // exception.
  EXPECT_FALSE(thread.start());
  thread.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace plax
