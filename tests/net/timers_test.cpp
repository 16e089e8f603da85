#include "net/timers.h"

#include <gtest/gtest.h>

#include "net/event_loop.h"
#include "net/timer_heap.h"
#include "support/simulated_clock.h"

namespace Net {
namespace {

class TimersTest : public testing::Test {
 protected:
  void run_until(int64_t end_ms) {
    while (plax::now_ms() < end_ms) {
      clock_.advance_ms(1);
      loop_.run_ready();
    }
  }
  std::function<void()> note(std::string name) {
    return [this, name] { trace_ += name + std::to_string(plax::now_ms()) + ' '; };
  }

  plax::test::SimulatedClock clock_{0};
  EventLoop loop_;
  std::string trace_;
};

TEST_F(TimersTest, EqualDeadlinesFireInStartOrder) {
  std::vector<std::unique_ptr<OnceTimer>> timers;
  for (const char name : std::string("abcdefgh"))
    timers.emplace_back(std::make_unique<OnceTimer>(loop_))->start(5, note({name}));
  run_until(50);
  EXPECT_EQ(trace_, "a5 b5 c5 d5 e5 f5 g5 h5 ");
  EXPECT_FALSE(timers[0]->active());
}

TEST_F(TimersTest, IntervalCountsFromTheEndOfACallbackEvenOneThatThrows) {
  ForeverTimer timer(loop_);
  timer.start(100, [&] {
    note("t")();
    clock_.advance_ms(30);
    throw std::runtime_error("boom");
  });
  run_until(400);
  EXPECT_EQ(trace_, "t100 t230 t360 ");
}

TEST_F(TimersTest, CountedTimersFinishOnce) {
  const std::tuple<uint32_t, const char*, const char*> cases[] = {
      {3, "t10 t20 t30 end40 ", "t50 t60 t70 end80 "},
      {1, "t10 end20 ", "t50 end60 "},
      {0, "end10 ", "end50 "},
  };
  for (const auto& [limit, fixed_trace, retry_trace] : cases) {
    clock_.advance_ms(-plax::now_ms());
    FixedTimer fixed(loop_);
    fixed.start(10, limit, note("t"), note("end"));
    run_until(200);
    EXPECT_EQ(std::exchange(trace_, ""), fixed_trace);

    clock_.advance_ms(-plax::now_ms());
    RetryFixedTimer retry(loop_);
    retry.start(50, 10, limit, note("t"), note("end"));
    run_until(200);
    EXPECT_EQ(std::exchange(trace_, ""), retry_trace);
  }
}

TEST_F(TimersTest, CallbacksMayRestartStopAndDestroyTimers) {
  ForeverTimer restarted(loop_), victim(loop_);
  auto destroyed = std::make_unique<ForeverTimer>(loop_);
  restarted.start(1, note("replaced"));
  restarted.start(10, [&] {
    victim.stop();
    restarted.start(25, note("new"));
  });
  victim.start(10, note("victim"));
  destroyed->start(20, [&, callback = note("last")] {
    destroyed.reset();
    callback();
  });
  run_until(70);
  EXPECT_EQ(trace_, "last20 new35 new60 ");
}

TEST_F(TimersTest, NeitherTasksNorAZeroIntervalStarveTheOther) {
  int tasks = 0;
  int ticks = 0;
  std::function<void()> repost = [&] {
    ++tasks;
    loop_.post(repost);
  };
  loop_.post(repost);
  ForeverTimer timer(loop_);
  timer.start(0, [&] { ++ticks; });
  run_until(5);
  EXPECT_EQ(tasks, 5);
  EXPECT_EQ(ticks, 5);
}

// A sleeping loop wakes once for the timers due close together, at the last of them, so that none
// fires early; a released timer does not count.
TEST(TimerHeap, WakesOnceForTimersDueCloseTogether) {
  plax::test::SimulatedClock clock{0};
  TimerHeap heap;
  const auto event = std::make_shared<TimerEvent>([] { return std::optional<int64_t>(); });
  auto released = std::make_shared<TimerEvent>(*event);
  EXPECT_EQ(heap.next_wake_us(2000), std::nullopt);
  heap.push(released, 11);
  for (const int64_t delay_ms : {30, 13, 10, 12}) heap.push(event, delay_ms);
  released.reset();
  const struct {
    int64_t slack_us;
    int64_t wake_us;
  } cases[] = {{0, 10'000}, {1999, 10'000}, {2000, 12'000}, {3000, 13'000}, {50'000, 30'000}};
  for (const auto& c : cases) EXPECT_EQ(heap.next_wake_us(c.slack_us), c.wake_us) << c.slack_us;
}

}  // namespace
}  // namespace Net
