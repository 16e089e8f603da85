#include "base/worker_thread.h"

#include <gmock/gmock.h>

#include <future>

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
  ASSERT_TRUE(test::wait_until([&] { return worker.queue_size() == 0; }));
  for (int i = 0; i < 40; ++i) worker.post([&] { ran += 100; });
  EXPECT_EQ(worker.queue_size(), 40u);
  worker.clear();
  worker.post([&] { ++ran; });
  release.set_value();
  EXPECT_TRUE(test::wait_until([&] { return ran == 1; }));
  worker.stop();
  EXPECT_FALSE(worker.post([] {}));
  EXPECT_EQ(test::read_file(folder / "e.log"),
            " [rtc_base][busy]msgq size is too long, msgq size = 31\r\n");
  engine_logger().close();
}

TEST(WorkerThread, MayBeStoppedFromBothSidesOrDestroyedByItsOwnTask) {
  for (int round = 0; round < 100; ++round) {
    WorkerThread worker("stopped");
    worker.post([&] { worker.stop(); });
    worker.stop();
  }
  const auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto* worker = new WorkerThread("destroyed");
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
  EXPECT_FALSE(thread.start());
  thread.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace plax
