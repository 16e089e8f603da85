#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <thread>

#include "net/event_loop_thread.h"
#include "net/marshal.h"
#include "net/timers.h"
#include "net/udp_io.h"
#include "support/wait.h"

namespace Net {
namespace {

using namespace std::chrono_literals;
using plax::test::wait_until;

const InetAddress kLoopback("127.0.0.1:0");

TEST(EventLoop, SleepsWhenIdleAndWakesForTasksAndTimers) {
  BASE::EventLoopThread thread("idle");
  EventLoop& loop = *thread.start_loop();
  const auto usage = [&] {
    std::promise<rusage> result;
    loop.post([&] {
      rusage own{};
      getrusage(RUSAGE_THREAD, &own);
      result.set_value(own);
    });
    return result.get_future().get();
  };
  const auto cpu_us = [](const rusage& used) {
    return (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1'000'000 + used.ru_utime.tv_usec +
           used.ru_stime.tv_usec;
  };

  const rusage before = usage();
  std::promise<void> fired;
  OnceTimer timer(loop);
  timer.start(500, [&] { fired.set_value(); });
  fired.get_future().wait();
  const rusage after = usage();
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 15) << "wake-ups";
  EXPECT_LT(cpu_us(after) - cpu_us(before), 100'000) << "spinning";
}

// A timer that another thread starts, due after the loop's next look at its timers, leaves the
// loop asleep: here a worker re-arms a far timer 200 times while the loop ticks every 10 ms.
TEST(EventLoop, ATimerStartedElsewhereWakesTheLoopOnlyWhenDueBeforeItsNextLook) {
  BASE::EventLoopThread thread("armed");
  EventLoop& loop = *thread.start_loop();
  const auto switches = [&] {
    std::promise<long> result;
    loop.post([&] {
      rusage own{};
      getrusage(RUSAGE_THREAD, &own);
      result.set_value(own.ru_nvcsw);
    });
    return result.get_future().get();
  };
  std::atomic<int> ticks = 0;
  ForeverTimer tick(loop);
  tick.start(10, [&] { ++ticks; });
  std::atomic<int> far_fired = 0;
  OnceTimer far(loop);

  const long before = switches();
  const int ticks_before = ticks;
  constexpr int kArms = 200;
  for (int i = 0; i < kArms; ++i) {
    far.start(500, [&] { ++far_fired; });
    std::this_thread::sleep_for(2500us);
  }
  const long woken = switches() - before;
  const int ticked = ticks - ticks_before;
  EXPECT_LT(woken, ticked + kArms / 4) << ticked << " ticks";
  EXPECT_EQ(far_fired, 0);

  // One due before the next look wakes the loop at once, and one after it fires in its time.
  tick.stop();
  std::promise<void> near_fired;
  OnceTimer near(loop);
  far.start(40, [&] { ++far_fired; });
  near.start(0, [&] { near_fired.set_value(); });
  EXPECT_EQ(near_fired.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(wait_until([&] { return far_fired == 1; }, 5s));
}

TEST(EventLoop, SurvivesAThrowingTask) {
  EventLoop loop;
  bool went_on = false;
  loop.post([] { throw PPN::PackError("boom"); });
  loop.post([&] { went_on = true; });
  loop.post([&] { loop.stop(); });
  loop.post([] { ADD_FAILURE() << "ran after the stop"; });
  loop.loop();
  EXPECT_TRUE(went_on);
  EXPECT_FALSE(loop.post([] {}));
}

TEST(EventLoopThread, StopsFromAnywhereAtAnyMoment) {
  for (int round = 0; round < 200; ++round) {
    int hooks = 0;
    const auto count = [&](EventLoop& loop) { hooks += loop.running() ? 1 : 10; };
    BASE::EventLoopThread thread("short", count, count);
    EventLoop* loop = thread.start_loop();
    if (round % 2) loop->post([&] { thread.stop(); });
    thread.stop();
    ASSERT_EQ(hooks, 11);
    ASSERT_EQ(thread.start_loop(), nullptr);
  }
  const auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto* thread = new BASE::EventLoopThread("own", nullptr, [=](EventLoop&) { *destroyed = true; });
  thread->start_loop()->post([=] { delete thread; });
  EXPECT_TRUE(wait_until([&] { return destroyed->load(); }));
}

TEST(EventLoop, DestroyingATimerOrSocketElsewhereWaitsForItsCallback) {
  BASE::EventLoopThread thread("busy");
  EventLoop& loop = *thread.start_loop();
  std::atomic<bool> inside = false;
  const auto linger = [&](auto&&...) {
    inside = true;
    std::this_thread::sleep_for(30ms);
    inside = false;
  };
  {
    ForeverTimer timer(loop);
    timer.start(0, linger);
    ASSERT_TRUE(wait_until([&] { return inside.load(); }));
  }
  EXPECT_FALSE(inside);
  {
    UdpIO socket(loop);
    socket.set_receive_callback(linger);
    ASSERT_TRUE(socket.bind(kLoopback));
    ASSERT_TRUE(wait_until(
        [&] { return inside || socket.send_to(socket.local_address(), plax::Bytes(1)) == 0; }));
  }
  EXPECT_FALSE(inside);
}

TEST(EventLoop, AHandlerMayDestroyAnySocketOfTheRound) {
  EventLoop loop;
  std::vector<std::unique_ptr<UdpIO>> sockets;
  int calls = 0;
  for (int i = 0; i < 3; ++i) {
    UdpIO& socket = *sockets.emplace_back(std::make_unique<UdpIO>(loop));
    socket.set_receive_callback([&](auto&&...) {
      sockets.clear();
      ++calls;
    });
    ASSERT_TRUE(socket.bind(kLoopback));
    for (int n = 0; n < 2; ++n) socket.send_to(socket.local_address(), plax::Bytes(1));
  }
  ASSERT_TRUE(wait_until([&] { return loop.run_ready(), calls > 0; }));
  loop.run_ready();
  EXPECT_EQ(calls, 1);
}

TEST(EventLoop, ServesSocketsThatComeAndGoBetweenRounds) {
  BASE::EventLoopThread thread("changing");
  EventLoop& loop = *thread.start_loop();
  UdpIO sender(loop);
  ASSERT_TRUE(sender.bind(kLoopback));
  for (int round = 0; round < 3; ++round) {
    // Each socket likely takes the descriptor of the one before it, while the loop sleeps.
    std::atomic<int> received = 0;
    UdpIO socket(loop);
    socket.set_receive_callback([&](auto&&...) { ++received; });
    ASSERT_TRUE(socket.bind(kLoopback));
    std::this_thread::sleep_for(5ms);
    sender.send_to(socket.local_address(), plax::Bytes(1));
    ASSERT_TRUE(wait_until([&] { return received == 1; })) << round;
  }
}

TEST(EventLoop, DropsADescriptorThatWasClosedBehindItsBack) {
  EventLoop loop;
  UdpIO socket(loop);
  socket.set_error_callback([](int) { ADD_FAILURE() << "dispatched"; });
  ASSERT_TRUE(socket.bind(kLoopback));
  close(socket.descriptor());
  OnceTimer timer(loop);
  timer.start(300, [&] { loop.stop(); });
  const std::clock_t before = std::clock();
  loop.loop();
  EXPECT_LT(std::clock() - before, CLOCKS_PER_SEC / 10) << "spinning";
}

}  // namespace
}  // namespace Net
