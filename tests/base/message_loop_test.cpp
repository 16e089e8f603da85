/*
 * Drives message loops, the threads that run them, the map from thread ids to loops, and the
 * timers built on both. Some tests run a loop on their own thread: there a task must ask the loop
 * to quit, or Run does not return. Others start a worker and learn of its progress through
 * promises, atomics or polling with wait_until. Most tasks capture the test's locals by reference,
 * so a test has to see its tasks finished or dropped before it leaves the scope that holds them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "base/thread/main_thread.h"
#include "base/thread/periodic_timer_thread.h"
#include "base/thread/queue_pumps.h"
#include "base/thread/repeat_timer.h"
#include "support/wait.h"

namespace ubrik {
namespace {

using namespace std::chrono_literals;
using plax::test::wait_until;

constexpr int kId = 40;

// Each TEST_P below runs once for every loop type listed here, so an expectation in it has to hold
// for all three pumps.
class EveryPump : public testing::TestWithParam<LoopType> {};
INSTANTIATE_TEST_SUITE_P(, EveryPump,
                         testing::Values(LoopType::kDefault, LoopType::kUI, LoopType::kIO));

TEST_P(EveryPump, RunsTasksInOrderAndDrainsOnStop) {
  plax::WorkThread thread(kId, "worker");
  ASSERT_TRUE(thread.StartWithLoop(GetParam()));
  std::string order;
  // Set by the 20 ms task, so waiting on it means that 'a', 'c' and 'd' are already in the string.
  std::promise<void> delayed_ran;
  PostTask(kId, [&] {
    PostDelayedTask(
        kId, [&] { order += 'c'; }, 1ms);
    PostDelayedTask(
        kId, [&] { order += 'd', delayed_ran.set_value(); }, 20ms);
    order += 'a';
    // Thrown after both delayed posts: they still run, so an exception ends its task but neither
    // the loop nor what was queued before it.
    throw std::runtime_error("the loop goes on");
  });
  delayed_ran.get_future().wait();
  // The pending task holds a second reference. A count of 1 after Stop shows that the task was
  // destroyed and not merely left unrun.
  const auto never_run = std::make_shared<int>();
  PostDelayedTask(
      kId, [&, never_run] { order += '!'; }, 1h);
  // Stop may begin before the outer task has run. The inner post must still be taken and run,
  // while the task due in an hour is dropped: draining covers immediate tasks, not delayed ones.
  PostTask(kId, [&] { PostTask(kId, [&] { order += 'e'; }); });
  thread.Stop();

  EXPECT_EQ(order, "acde");
  EXPECT_EQ(never_run.use_count(), 1);
  EXPECT_FALSE(PostTask(kId, [] {}));
  EXPECT_FALSE(thread.PostTask([] {}));
}

// The first task runs the loop again from inside itself. The inner run passes over the
// non-nestable task, though it was posted earlier, and takes "nested"; then the first task adds
// "|", and only the outer run carries out "late".
TEST_P(EveryPump, NestedRunHoldsBackNonNestableTasks) {
  MessageLoop loop(GetParam());
  std::string order;
  loop.proxy()->PostTask([&] {
    // There are two runs to end, hence two quit requests: this one before the inner run begins,
    // the other from the task inside it.
    loop.QuitWhenIdle();
    loop.Run();
    order += "|";
  });
  loop.proxy()->PostNonNestableTask([&] { order += "late"; });
  loop.proxy()->PostTask([&] { order += "nested", loop.QuitWhenIdle(); });
  loop.Run();
  EXPECT_EQ(order, "nested|late");
}

TEST(MessageLoop, DueDelayedTasksAreNotStarvedBySteadyPosting) {
  MessageLoop loop;
  bool due = false;
  // The closure posts itself again until the delayed task has set the flag, so the loop always has
  // immediate work. If delayed tasks had to wait for an idle moment, Run would not return. The
  // cast to void gives both arms of the conditional the same type.
  Closure spin = [&] { due ? loop.QuitWhenIdle() : void(loop.proxy()->PostTask(spin)); };
  loop.proxy()->PostDelayedTask([&] { due = true; }, 2ms);
  spin();
  loop.Run();
  EXPECT_TRUE(due);
}

TEST(QueuePump, KeepsOneWakeUpAndPassesQuitOutward) {
  MessageLoop loop(LoopType::kUI);
  auto& pump = static_cast<UIMessagePump&>(loop.pump());
  for (int i = 0; i < 5; ++i) pump.WakeUp();
  // Five wake-ups leave one message, as a wake-up already in the queue serves for the later ones.
  EXPECT_EQ(pump.queued(), 1u);

  bool nested_ended = false;
  pump.PostMessage([&] {
    // The quit message is taken by the inner run, which must hand it on. Otherwise the outer Run
    // would go on waiting, since nothing else asks it to quit.
    pump.PostQuitMessage();
    loop.Run();
    nested_ended = true;
  });
  loop.Run();
  EXPECT_TRUE(nested_ended);
}

TEST(ThreadMap, RegistrationsAreCountedAndExclusive) {
  // Registering needs a loop on the calling thread, and none exists until further down.
  EXPECT_FALSE(ThreadMap::RegisterThread(1)) << "no loop";
  plax::WorkThread other(kId, "other");
  other.StartWithLoop();
  const MessageLoop loop;
  EXPECT_FALSE(ThreadMap::RegisterThread(-1));
  EXPECT_FALSE(ThreadMap::RegisterThread(kId));
  EXPECT_EQ(ThreadMap::GetMessageLoopProxy(kId), other.proxy());

  // The same thread may register the same id again, and each success needs its own
  // UnregisterThread: the count goes 2, 1, 0, the proxy is still found at 1, and a further call is
  // refused.
  EXPECT_TRUE(ThreadMap::RegisterThread(1) && ThreadMap::RegisterThread(1));
  EXPECT_TRUE(ThreadMap::UnregisterThread());
  EXPECT_EQ(ThreadMap::GetMessageLoopProxy(1), loop.proxy());
  EXPECT_TRUE(ThreadMap::UnregisterThread());
  EXPECT_FALSE(ThreadMap::GetMessageLoopProxy(1));
  EXPECT_FALSE(ThreadMap::UnregisterThread());
}

// Even rounds have three callers of Stop at once: the worker's own task, the rival and the test
// thread. Odd rounds leave the stop to the task alone.
TEST(FrameworkThread, StopsFromInsideAndOutsideAtOnceAndRestarts) {
  plax::WorkThread thread(kId, "worker");
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(thread.StartWithLoop());
    ASSERT_TRUE(PostTask(kId, [&] { thread.Stop(); }));
    if (round % 2 == 0) {
      // The jthread joins at the end of this block, so the rival is done with the thread object
      // before the next round starts it again.
      const std::jthread rival([&] { thread.Stop(); });
      thread.Stop();
    }
    ASSERT_TRUE(wait_until([&] { return !thread.running(); }));
  }
}

TEST(FrameworkThread, MayBeDestroyedByItsOwnTask) {
  auto thread = std::make_unique<plax::WorkThread>(kId, "worker");
  thread->StartWithLoop();
  PostTask(kId, [&] { thread.reset(); });
  // The unique_ptr is being changed on the worker, so the test watches the thread map instead of
  // touching it.
  EXPECT_TRUE(wait_until([] { return !ThreadMap::GetMessageLoopProxy(kId); }));
}

TEST(MainThread, OwnsTheThreadsOfACall) {
  {
    plax::MainThread main;
    main.StartWithLoop();
    main.CreateWorkThreads();
    const auto link = ThreadMap::GetMessageLoopProxy(2);
    main.CreateWorkThreads();
    // An equal proxy shows that the second call kept the running thread and did not replace it.
    EXPECT_EQ(ThreadMap::GetMessageLoopProxy(2), link);
    for (const int id : {2, 11, 14, 17, 18, 19, 25, 26, 27}) EXPECT_TRUE(PostTask(id, [] {})) << id;
  }
  for (int id = 0; id < 30; ++id) EXPECT_FALSE(PostTask(id, [] {})) << id;
}

TEST(RepeatedTask, RunsTheGivenNumberOfTimes) {
  MessageLoop loop;
  WeakCallbackFlag owner;
  int runs = 0;
  PostRepeatedTask(owner.MakeWeakClosure([&] { ++runs; }), 0ms, 3);
  // Asking to quit when idle still lets the repeats finish, as with a delay of 0 ms they are due
  // at once.
  loop.proxy()->PostTask([&] { loop.QuitWhenIdle(); });
  loop.Run();
  EXPECT_EQ(runs, 3);
}

// The first callback runs three times, and on the third stops the timer and starts it with another
// callback from inside itself, giving "aaa" and then "b". The Start with 0 ms comes while the
// timer is running and leaves no '!'.
TEST(RepeatTimer, IgnoresASecondStartUntilStopped) {
  MessageLoop loop;
  plax::RepeatTimer timer;
  std::string runs;
  timer.Start(1ms, [&] {
    runs += 'a';
    if (runs.size() < 3) return;
    timer.Stop();
    timer.Start(5ms, [&] { runs += 'b', timer.Stop(), loop.QuitWhenIdle(); });
  });
  timer.Start(0ms, [&] { runs += '!'; });
  loop.Run();
  EXPECT_EQ(runs, "aaab");
}

TEST(PeriodicTimerThread, TheResultSetsTheNextInterval) {
  constexpr int kAnHourMs = 3'600'000;
  std::atomic<int> calls = 0;
  plax::PeriodicTimerThread timer;
  // The first two calls return -5, which neither stops the timer nor delays it for long; the third
  // asks for an hour, so a fourth within 30 ms would be a failure.
  timer.SetCallback([&] { return ++calls < 3 ? -5 : kAnHourMs; });
  ASSERT_TRUE(timer.Start(1, true));
  ASSERT_TRUE(wait_until([&] { return calls >= 3; }));
  EXPECT_FALSE(wait_until([&] { return calls > 3; }, 30ms));
  // Starting a running timer replaces the interval it is waiting out, here the hour, without a
  // Stop before it.
  timer.Start(1);
  EXPECT_TRUE(wait_until([&] { return calls == 4; }));
}

TEST(PeriodicTimerThread, TheCallbackMayRestartStopAndDestroyIt) {
  auto timer = std::make_unique<plax::PeriodicTimerThread>();
  std::atomic<int> calls = 0;
  std::promise<void> started;
  timer->SetCallback([&, go = started.get_future().share()] {
    // Holds the first call back until Start has returned on the test thread, so that the two
    // threads do not use the timer at the same time.
    go.wait();
    if (calls < 2) {
      timer->Start(1);
    } else {
      timer->Stop();
      EXPECT_FALSE(timer->is_running());
      // The lines after this still use the closure's captures, so the callback object has to
      // outlive the timer until the call returns.
      timer.reset();
    }
    ++calls;
    return 0;
  });
  timer->Start(1);
  started.set_value();
  EXPECT_TRUE(wait_until([&] { return calls == 3; }));
}

TEST(PeriodicTimerThread, StopGivesUpOnASlowCallButTheDestructorWaits) {
  std::promise<void> entered, release;
  std::atomic<bool> finished = false;
  {
    plax::PeriodicTimerThread timer;
    timer.SetCallback([&] {
      entered.set_value();
      release.get_future().wait();
      std::this_thread::sleep_for(600ms);
      finished = true;
      return 0;
    });
    timer.Start(1);
    entered.get_future().wait();
    timer.Stop();
    // Reached only if Stop returned while the callback was still blocked. The callback then sleeps
    // for 600 ms, and the destructor at the end of the block must wait it out, or `finished` would
    // still be false.
    release.set_value();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace ubrik
