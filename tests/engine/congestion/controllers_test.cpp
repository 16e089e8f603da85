/*
 * Drives the two rate controllers and some of their parts with made-up feedback, so that expected
 * numbers can be worked out by hand. `feedback` builds the report for one round of ten packets;
 * sequence numbers and times follow from the round, so a test must give its rounds in rising
 * order. Tests then bend the delays, the rate or the bytes in flight, and read back the window,
 * rate or state. The last test instead has the estimator turn damaged reports into results, and
 * checks only ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/congestion/bbr_sender.h"
#include "engine/congestion/delay_based_bwe.h"
#include "engine/congestion/gcc.h"
#include "support/simulated_clock.h"

namespace plax {
namespace {

// Feedback `round` acknowledges ten packets of 1000 bytes, sent 10 ms apart: 800 kbit/s.
DelayFeedbackResult feedback(int64_t round, int64_t forward_ms = 50, int64_t return_ms = 50) {
  DelayFeedbackResult result{.bytes_acknowledged = 10'000, .delivery_rate_bps = 800'000};
  // Round 0 holds packets 1 to 10, round 1 packets 11 to 20. Ten times 1000 bytes in 100 ms are
  // 800 kbit/s.
  for (int64_t i = round * 10 + 1; i <= round * 10 + 10; ++i) {
    const int64_t send_ms = 1'000'000 + i * 10;
    result.packet_results.push_back({i, send_ms, send_ms + forward_ms, 1000});
  }
  // Counted from the last arrival, so the last packet's round trip is forward_ms + return_ms, 100
  // ms by default.
  result.time_ms = result.packet_results.back().arrival_time_ms + return_ms;
  return result;
}

TEST(WindowedFilter, HandsOverToLaterSamplesWhenTheBestExpires) {
  // Keeps the smallest sample within a window of 1000, with later ones in reserve. At 1001 the 10
  // from time 0 is too old and the 30 from 300 takes over; at 5000 all the earlier samples are too
  // old.
  WindowedFilter filter(1000, 999);
  filter.Update(10, 0);
  filter.Update(30, 300);
  filter.Update(40, 900);
  EXPECT_EQ(filter.best(), 10);
  filter.Update(50, 1001);
  EXPECT_EQ(filter.best(), 30);
  filter.Update(60, 5000);
  EXPECT_EQ(filter.best(), 60);
}

TEST(BbrSender, StartsWithASmallWindowAndAShareOfTheCeiling) {
  BbrSender bbr(1);
  EXPECT_EQ(bbr.get_pacing_rate(), 4'000'000u);
  EXPECT_EQ(bbr.on_network_feedback({}).loss_compensation, 1.f);
  // 500 + 799 = 1299 bytes still leave room; one byte more makes 1300 and closes the window.
  bbr.on_sent_packet({1000, 1, 500});
  bbr.on_sent_packet({1001, 2, 799});
  EXPECT_TRUE(bbr.can_send());
  bbr.on_sent_packet({1002, 3, 1});
  EXPECT_FALSE(bbr.can_send());
}

// Feedback comes every 100 ms or so; in between, what is in flight drains at the delivery rate
// whether anything is sent or not, and the window opens as it does.
TEST(BbrSender, WindowOpensAsWhatIsInFlightDrains) {
  BbrSender bbr(1);
  for (int round = 0; round < 6; ++round) {
    bbr.on_sent_packet({0, round * 10 + 10, 1000});
    bbr.on_network_feedback(feedback(round));
  }
  DelayFeedbackResult full = feedback(6);
  // 20,000 bytes above the window as it is before this feedback. The drain time below reads the
  // window again, since the feedback may move it; if it stays the same, the wait is 200 ms.
  full.bytes_in_flight = bbr.get_congestion_window() + 20'000;
  bbr.on_network_feedback(full);
  ASSERT_FALSE(bbr.can_send());
  // 800 kbit/s drain 100 bytes a millisecond.
  const int64_t drain_ms = (full.bytes_in_flight - bbr.get_congestion_window()) / 100;
  EXPECT_FALSE(bbr.can_send_at(full.time_ms));
  EXPECT_FALSE(bbr.can_send_at(full.time_ms + drain_ms - 1));
  EXPECT_TRUE(bbr.can_send_at(full.time_ms + drain_ms + 1));
  EXPECT_FALSE(bbr.can_send()) << "the count itself moves on only with a packet or a feedback";
}

TEST(BbrSender, QueueingOnTheWayBackWidensTheWindowInsteadOfTheRtt) {
  BbrSender bbr(1);
  for (int round = 0; round < 3; ++round) bbr.on_network_feedback(feedback(round));
  const uint32_t window = bbr.get_congestion_window();

  const NetworkControlUpdate update = bbr.on_network_feedback(feedback(3, 50, 250));
  EXPECT_EQ(update.excess_feedback_delay_ms, 200);
  EXPECT_EQ(update.smallest_rtt_sample_ms, 100);
  EXPECT_EQ(update.largest_rtt_sample_ms, 100);
  // 200 ms of excess at 100 bytes a millisecond.
  EXPECT_NEAR(bbr.get_congestion_window() - window, 20'000, 1);
}

TEST(BbrSender, LeavesStartupAfterThreeFlatRoundsAndNeverEntersTheDrainingPhaseFirst) {
  for (uint32_t seed = 1; seed < 40; ++seed) {
    // The seed must not matter: whatever it is, the rate right after startup may not be below the
    // delivery rate.
    BbrSender bbr(seed * 7919);
    int round = 0;
    for (; bbr.in_slow_start(); ++round) {
      // This number is the highest of the round, which the feedback then acknowledges.
      bbr.on_sent_packet({0, round * 10 + 10, 1000});
      bbr.on_network_feedback(feedback(round));
    }
    EXPECT_EQ(round, 5);
    EXPECT_GE(bbr.get_pacing_rate(), 800'000u);
  }
}

// A call's first second may carry voice alone: flat rounds below the rate the call starts at say
// nothing of the path, unless the window is full.
TEST(BbrSender, DoesNotCallThePathFullBelowTheStartRateWhileTheWindowHasRoom) {
  struct Case {
    const char* name;
    uint32_t delivery_bps;
    int packets_in_flight;  // of 1000 bytes, when each feedback arrives
    bool leaves_startup;
  };
  for (const Case& c :
       {Case{"voice alone", 60'000, 1, false}, Case{"full window", 60'000, 40, true},
        Case{"at the start rate", 200'000, 1, true}}) {
    SCOPED_TRACE(c.name);
    BbrSender bbr(1);
    bbr.set_initial_bandwidth(200'000, 2'000'000);
    int round = 0;
    // The limit of 20 rounds ends the case that is meant to stay in startup.
    for (; round < 20 && bbr.in_slow_start(); ++round) {
      DelayFeedbackResult result = feedback(round);
      // Only the reported rate is changed; the packet list still describes 800 kbit/s.
      result.delivery_rate_bps = c.delivery_bps;
      result.bytes_in_flight = c.packets_in_flight * 1000;
      bbr.on_sent_packet({0, round * 10 + 10, 1000});
      bbr.on_network_feedback(result);
    }
    EXPECT_EQ(!bbr.in_slow_start(), c.leaves_startup) << "after " << round << " rounds";
  }
}

// A round trip under a millisecond, as on a local network or a loopback, reads as 0 ms.
TEST(BbrSender, FollowsTheDeliveryRateWhateverTheRoundTrip) {
  for (const int64_t one_way_ms : {0, 50}) {
    SCOPED_TRACE(one_way_ms);
    BbrSender bbr(1);
    for (int round = 0; round < 30; ++round) {
      DelayFeedbackResult result = feedback(round, one_way_ms, one_way_ms);
      result.delivery_rate_bps = round < 15 ? 200'000 : 400'000;
      bbr.on_sent_packet({0, round * 10 + 10, 1000});
      const uint32_t estimate_bps = bbr.on_network_feedback(result).bandwidth_bps;
      // The last round at each rate, when the estimate must match it exactly.
      if (round == 14 || round == 29) {
        EXPECT_EQ(estimate_bps, result.delivery_rate_bps) << "round " << round;
      }
    }
  }
}

// The rate that comes back from behind a queue is the path's, even while the window is not full.
TEST(BbrSender, BelievesAFallenRateOnceAQueueStands) {
  for (const int64_t one_way_ms : {0, 2}) {
    SCOPED_TRACE(one_way_ms);
    BbrSender bbr(1);
    int64_t round = 0;
    const auto feed = [&](int64_t queue_ms, uint32_t delivery_bps) {
      DelayFeedbackResult result = feedback(round, one_way_ms + queue_ms, one_way_ms);
      result.delivery_rate_bps = delivery_bps;
      bbr.on_sent_packet({0, round * 10 + 10, 1000});
      ++round;
      return bbr.on_network_feedback(result).bandwidth_bps;
    };
    while (round < 20) feed(0, 2'000'000);
    ASSERT_FALSE(bbr.in_slow_start());
    uint32_t estimate_bps = 0;
    // Six feedbacks, 100 ms apart, are all it gets to come down from 2 Mbit/s.
    for (int squeezed = 0; squeezed < 6; ++squeezed) estimate_bps = feed(300, 500'000);
    EXPECT_EQ(estimate_bps, 500'000u);
  }
}

TEST(Gcc, GivesATargetOnlyAfterItsFirstRateWindow) {
  Gcc gcc;
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(gcc.on_network_feedback(feedback(round)).target_bps, 0u);
    EXPECT_FALSE(gcc.get_acknowledged_bitrate());
  }
  // The sixth report yields the acknowledged rate, and the seventh the first target, 1000 bit/s
  // above it.
  EXPECT_EQ(gcc.on_network_feedback(feedback(5)).target_bps, 0u);
  EXPECT_EQ(gcc.get_acknowledged_bitrate(), 800'000u);
  EXPECT_EQ(gcc.on_network_feedback(feedback(6)).target_bps, 801'000u);
  EXPECT_EQ(gcc.get_feedback_rtt(), 100);

  gcc.reset();
  EXPECT_FALSE(gcc.get_acknowledged_bitrate());
  EXPECT_EQ(gcc.get_threshold(), 12);
}

TEST(Gcc, CutsTheRateWhileTheQueueGrowsAndHoldsItWhileItDrains) {
  Gcc gcc;
  int round = 0;
  int64_t delay_ms = 50;
  const auto run = [&](int rounds, int growth_ms) {
    uint32_t target_bps = 0;
    for (; rounds > 0; --rounds) {
      const auto update = gcc.on_network_feedback(feedback(round++, delay_ms += growth_ms));
      // A target of 0 means that there is no new one, so the latest real target is kept.
      if (update.target_bps != 0) target_bps = update.target_bps;
    }
    return target_bps;
  };
  // 1.5 * 800,000 is 1,200,000, with 10,000 on top.
  EXPECT_EQ(run(100, 0), 1'210'000u);  // half as much again as arrives
  const uint32_t cut_bps = run(12, 60);
  EXPECT_EQ(gcc.get_usage_state(0).usage, BandwidthUsage::kOverusing);
  EXPECT_LT(cut_bps, 0.7 * 800'000);
  EXPECT_EQ(gcc.get_trendline_delay(), 11 * 60);  // the last group is still open

  // The delay falls by 9 ms a round while packets are 10 ms apart, so they still arrive in order,
  // with 1 ms between rounds. Both runs together take back 60 * 9 = 540 of the 720 ms gained, so
  // the queue is still draining at the end.
  const uint32_t held_bps = run(40, -9);
  EXPECT_EQ(gcc.get_usage_state(0).usage, BandwidthUsage::kUnderusing);
  EXPECT_EQ(run(20, -9), held_bps);
}

TEST(InterArrival, StartsAfreshWhenTheReceiversClockJumps) {
  InterArrival groups;
  groups.ComputeDeltas(0, 100, 0);
  groups.ComputeDeltas(10, 112, 10);
  // The delta is between the two groups already closed, 112 - 100; the jump to 5000 sits in the
  // group still open.
  EXPECT_EQ(groups.ComputeDeltas(20, 5000, 20).value().arrival_ms, 12);
  EXPECT_FALSE(groups.ComputeDeltas(30, 5010, 30));
  EXPECT_FALSE(groups.ComputeDeltas(40, 5020, 40));
  EXPECT_FALSE(groups.ComputeDeltas(50, 5031, 50));
  // 5031 - 5020: the packet at 5010, which brought the jump to light, is not part of the fresh
  // start.
  EXPECT_EQ(groups.ComputeDeltas(60, 5040, 60).value().arrival_ms, 11);
}

TEST(Controllers, AverageJitterIsTakenOnce) {
  for (const auto& controller :
       {BbrNetworkControllerFactory().Create(), GccNetworkControllerFactory().Create()}) {
    DelayFeedbackResult result = feedback(0);
    result.packet_results.resize(3);
    // The late packet changes the spacing by +160 ms and then by -160 ms. Smoothed jitter moves a
    // sixteenth of the way each time: 160 / 16 = 10, then 10 + 150 / 16, cut to 19.
    result.packet_results[1].arrival_time_ms += 160;
    controller->on_network_feedback(result);
    EXPECT_EQ(controller->pop_average_sample(), (10u + 19u) / 2);
    EXPECT_EQ(controller->pop_average_sample(), 0u);
  }
}

TEST(Controllers, StayInRangeUnderForgedFeedback) {
  test::SimulatedClock clock;
  std::mt19937 random(3);
  PLAX_DelayBasedBwe estimator;
  BbrSender bbr(1);
  Gcc gcc;
  uint16_t sequence = 0;
  for (int round = 0; round < 3000; ++round) {
    PLAX_delayFeedback report;
    // The base lies up to 29 before the next number, which in the first rounds can wrap below 0.
    report.SetBase(static_cast<uint16_t>(sequence - random() % 30), 0);
    for (int i = 0; i < 10; ++i) {
      bbr.on_sent_packet(estimator.on_packet_sent(FeedbackStream::kTransportWide, sequence++, 999));
      // One of the 19 numbers sent last, or the next one, which has not been sent yet; repeats can
      // occur.
      report.AddReceivedPacket(static_cast<uint16_t>(sequence - random() % 20),
                               static_cast<int64_t>(random() % 8'000'000));
      clock.advance_ms(static_cast<int64_t>(random() % 10));
    }
    TransportWideDeltaFB message;
    message.base_time = static_cast<uint32_t>(round % 7 == 0 ? random() >> 8 : 5);
    message.payload = report.Build();
    // One byte is altered after building, so the payload may no longer agree with itself.
    if (round % 5 == 0) message.payload[random() % message.payload.size()] ^= 0xA5;

    const DelayFeedbackResult result = estimator.on_delay_feedback_v2(message);
    ASSERT_TRUE(std::isfinite(bbr.on_network_feedback(result).loss_compensation));
    ASSERT_GE(bbr.get_congestion_window(), 800u);
    ASSERT_LE(bbr.get_congestion_window(), 6'000'000u);
    ASSERT_LE(gcc.on_network_feedback(result).target_bps, 10'000'000u);
    ASSERT_GE(gcc.get_threshold(), 6);
    ASSERT_LE(gcc.get_threshold(), 600);
  }
}

}  // namespace
}  // namespace plax
