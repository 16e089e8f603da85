// The coalescing of changes that wait for their thread: a newer value rides with the waiting one,
// unless something else was sent after it, so that no change is carried out ahead of its turn.
#include "base/thread/request_limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace plax {
namespace {

// A thread's queue, run by hand.
struct Queue {
  bool Post(std::function<void()> task) {
    tasks.push_back(std::move(task));
    return running;
  }
  void RunAll() {
    for (size_t i = 0; i < tasks.size(); ++i) tasks[i]();
    tasks.clear();
  }
  bool running = true;
  std::vector<std::function<void()>> tasks;
};

TEST(WaitingChanges, ANewerValueRidesWithTheWaitingOneUntilSomethingIsSentAfterIt) {
  WaitingChanges<std::string, int> changes(/*max_keys=*/2);
  Queue queue;
  std::vector<std::string> applied;
  const auto send = [&](const std::string& key, int value) {
    return changes.Send(
        key, value, [&](std::function<void()> task) { return queue.Post(std::move(task)); },
        [&applied, key](int latest) { applied.push_back(key + std::to_string(latest)); });
  };

  EXPECT_TRUE(send("a", 1));
  EXPECT_TRUE(send("a", 2));
  EXPECT_TRUE(send("b", 1));
  EXPECT_FALSE(send("c", 1)) << "a third key while two wait";
  // A request for "a" goes out between: the next change of "a" goes behind it.
  changes.Separate("a");
  queue.Post([&] { applied.push_back("request"); });
  EXPECT_TRUE(send("a", 3));
  EXPECT_TRUE(send("a", 4));
  EXPECT_EQ(queue.tasks.size(), 4u);
  queue.RunAll();
  EXPECT_EQ(applied, (std::vector<std::string>{"a2", "b1", "request", "a4"}));

  // Once carried out, a change goes out anew.
  EXPECT_TRUE(send("c", 5));
  queue.RunAll();
  EXPECT_EQ(applied.back(), "c5");
}

TEST(WaitingChanges, AChangeThatCannotBeSentLeavesNoneWaiting) {
  WaitingChanges<int, int> changes;
  Queue queue{.running = false};
  int applied = 0;
  const auto send = [&](int value) {
    return changes.Send(
        0, value, [&](std::function<void()> task) { return queue.Post(std::move(task)); },
        [&](int latest) { applied = latest; });
  };
  send(1);
  send(2);
  EXPECT_EQ(queue.tasks.size(), 2u) << "the second was not taken into a task that never runs";
}

// A task waits at most once. One that its thread took in and then dropped unrun, as a thread does
// that ends after a post was accepted, lets the next ask send again.
TEST(OneWaiting, ATaskDroppedUnrunLetsTheNextAskSend) {
  OneWaiting waiting;
  Queue queue;
  int runs = 0;
  const auto ask = [&] {
    waiting.Send([&](std::function<void()> task) { queue.Post(std::move(task)); }, [&] { ++runs; });
  };
  ask();
  ask();
  EXPECT_EQ(queue.tasks.size(), 1u);
  queue.tasks.clear();  // Dropped unrun.
  ask();
  ask();
  ASSERT_EQ(queue.tasks.size(), 1u);
  queue.RunAll();
  EXPECT_EQ(runs, 1);
  ask();
  EXPECT_EQ(queue.tasks.size(), 1u);
}

TEST(RequestBudget, ATicketHeldByADroppedTaskFreesItsPlace) {
  RequestBudget budget(2);
  auto first = budget.TryTake();
  {
    std::function<void()> task = [ticket = budget.TryTake()] {};
    EXPECT_EQ(budget.TryTake(), nullptr);
  }
  EXPECT_NE(budget.TryTake(), nullptr);
}

// A thread that stops with slow requests waiting must not carry them out: each is answered as
// refused, once, when its turn comes on the thread, and what is asked meanwhile is refused at once.
TEST(RequestBudget, RequestsThatWaitWhenTheThreadStopsAreAnsweredRefusedOnceAndNotCarriedOut) {
  RequestBudget budget(3);
  Queue queue;
  std::vector<std::string> done;  // In the order of the thread.
  const auto send = [&](const std::string& name) {
    return budget.Send([&](std::function<void()> task) { queue.Post(std::move(task)); },
                       [&done, name] { done.push_back(name + " carried out"); },
                       [&done, name] { done.push_back(name + " refused"); });
  };

  EXPECT_TRUE(send("a"));
  EXPECT_TRUE(send("b"));
  budget.Close();
  EXPECT_FALSE(send("c")) << "asked while the thread stops";
  EXPECT_TRUE(done.empty()) << "an answer ahead of the thread";
  queue.RunAll();
  EXPECT_EQ(done, (std::vector<std::string>{"a refused", "b refused"}));
  EXPECT_EQ(budget.waiting(), 0);

  budget.Reopen();
  done.clear();
  EXPECT_TRUE(send("d"));
  queue.RunAll();
  EXPECT_EQ(done, std::vector<std::string>{"d carried out"});
}

}  // namespace
}  // namespace plax
