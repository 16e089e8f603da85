// The target delay, the decisions that follow from it, and the statistics.
#include <gmock/gmock.h>

#include "engine/audio/neteq/decision_logic.h"
#include "engine/audio/neteq/statistics_calculator.h"
#include "support/simulated_clock.h"

namespace plax::neteq {
namespace {

// Feeds the delay manager packets of 20 ms at 8 kHz, 160 timestamp units each. The packet length
// has to be set before the first arrival, and again after each Reset(), as the tests below do.
class Control : public testing::Test {
 protected:
  Control() {
    delays.SetPacketAudioLength(20);
    arrive(0);
  }

  // Time passes first, then the packet arrives. An advance above 1 leaves a gap in the sequence
  // numbers, which stands for lost packets.
  void arrive(int after_ms, int advance = 1) {
    delays.UpdateCounters(after_ms);
    id += advance;
    delays.Update(id, id * 160, 8000);
  }
  void steady(int duration_ms) {
    for (int ms = 0; ms < duration_ms; ms += 20) arrive(20);
  }
  // The level is in 1/256 packet; the shift leaves whole packets.
  int target() const { return delays.TargetLevel() >> 8; }

  test::SimulatedClock clock;
  PLAX_NeteqLogCtrl log;
  // Takes the log, so it must be declared after it.
  PLAX_DelayManager delays{50, log};
  // Only 36 packets below 65536, so that steady() soon crosses the 16-bit wrap.
  uint32_t id = 65500;
};

TEST_F(Control, LossAndOutagesAreNoJitter) {
  EXPECT_EQ(target(), 4);
  arrive(1000);
  EXPECT_EQ(target(), 4);
  // 200 ms are the time of 10 packets and the number moves on by 10, so each packet is on time and
  // nine are lost.
  for (int i = 0; i < 20; ++i) arrive(200, 10);
  EXPECT_EQ(target(), 1);
  EXPECT_EQ(delays.AverageIat(), 0);
}

// Two spikes leave the target at 1; the third lifts it to 9 packets, or 180 ms. The spikes are
// about 5.2 s apart: the target still holds after 10 s, just under two such periods, and is back
// after 11 s.
TEST_F(Control, RecurringPeaksRaiseTheTargetForAWhile) {
  for (const int spike_ms : {200, 160, 180}) {
    steady(5000);
    EXPECT_EQ(target(), 1);
    arrive(spike_ms);
  }
  steady(10000);
  EXPECT_EQ(target(), 9);
  steady(1000);
  EXPECT_EQ(target(), 1);
}

TEST_F(Control, StreamingModeIgnoresTheSequenceWrap) {
  delays.SetStreamingMode(true);
  steady(2000);
  EXPECT_EQ(target(), 1);
}

// New limits show in the target only with the next arrival, hence the arrive(20) after each. A
// minimum of 200 ms makes 10 packets, while the least required delay still reports the 3 packets,
// 60 ms, needed without it.
TEST_F(Control, TargetKeepsItsBounds) {
  delays.SetMinimumPacketBuffer(3);
  arrive(20);
  EXPECT_EQ(target(), 3);
  EXPECT_FALSE(delays.SetMinimumDelay(751));
  EXPECT_TRUE(delays.SetMinimumDelay(200));
  EXPECT_FALSE(delays.SetMaximumDelay(199));
  arrive(20);
  EXPECT_EQ(target(), 10);
  EXPECT_EQ(delays.LeastRequiredDelayMs(), 60);

  delays.Reset();
  delays.SetPacketAudioLength(20);
  arrive(900);
  // 9600 / 256 = 37.5 packets, or 750 ms. That is three quarters of the 50 packets given to the
  // manager, and 751 was refused above.
  EXPECT_EQ(delays.TargetLevel(), 9600);
  EXPECT_TRUE(delays.SetMaximumDelay(300));
  arrive(20);
  EXPECT_EQ(target(), 15);
}

// The buffer stands at 10 packets, or 200 ms, throughout. When the target falls to 60 ms this
// would call for acceleration, but the old threshold holds until more than 5000 ms have passed. A
// higher target counts at once.
TEST_F(Control, AccelerationThresholdFallsOnlyEveryFiveSeconds) {
  PLAX_BufferLevelFilter level;
  const auto logic = PLAX_DecisionLogic::Create(PlayoutMode::kAdaptive, delays, level);
  logic->set_packet_length_samples(160);
  const PacketHeader next;
  const auto decide_with_target = [&](int target_ms) {
    delays.SetMinimumDelay(target_ms);
    delays.Reset();
    delays.SetPacketAudioLength(20);
    arrive(20);
    Operation operation{};
    // Repeating the same input lets the filtered level settle, so only the last decision counts.
    for (int i = 0; i < 500; ++i) {
      operation = logic->GetDecision({.frame_samples = 160,
                                      .previous_mode = Mode::Normal,
                                      .packet_count = 10,
                                      .packet_samples = 1600,
                                      .next_packet = &next});
    }
    return operation;
  };
  EXPECT_EQ(decide_with_target(220), Operation::Normal);
  EXPECT_EQ(decide_with_target(200), Operation::Normal);
  clock.advance_ms(5000);
  EXPECT_EQ(decide_with_target(60), Operation::Normal);
  clock.advance_ms(1);
  EXPECT_EQ(decide_with_target(60), Operation::Accelerate);
  EXPECT_EQ(decide_with_target(200), Operation::Normal);
}

// Collects the jitter log.
class Diagnostics : public testing::Test {
 protected:
  Diagnostics() {
    engine_logger().open(
        {.level = 7, .descriptor = 2, .sink = std::bind_front(&Diagnostics::record, this)});
  }
  // The sink points to this object, so it is closed before the lines are destroyed.
  ~Diagnostics() override { engine_logger().close(); }

  // The format is argument 5 because the hidden this counts as the first; 0 says that a va_list
  // has no arguments to check.
  [[gnu::format(printf, 5, 0)]] void record(unsigned, const char*, unsigned, const char* format,
                                            va_list arguments) {
    char line[256];
    std::vsnprintf(line, sizeof line, format, arguments);
    lines.emplace_back(line);
  }

  std::vector<std::string> lines;
};

// A window is 101 blocks. The first logs 20, the second is equal and silent, and the third
// contains block 250 and logs 80. The fourth is one block short; the last call completes it with
// logging off, so its change to 20 goes unlogged.
TEST_F(Diagnostics, MaximumIsLoggedPerWindowWhenItChanges) {
  PLAX_NeteqLogCtrl log;
  for (int i = 0; i < 3 * 101 + 100; ++i) log.record_block(i == 250 ? 80 : 20);
  engine_logger().set_enabled(false);
  log.record_block(20);
  EXPECT_THAT(lines,
              testing::ElementsAre("[myneteq]TargetDelay = 20", "[myneteq]TargetDelay = 80"));
}

// The first report logs nothing. The second covers numbers 3 to 5, of which 4 is missing: 1/3, cut
// to 85/256, is 0.332031.
TEST_F(Diagnostics, OriginalLossIsMeasuredAcrossTheWrap) {
  PLAX_StatisticsCalculator statistics;
  for (const uint16_t number : {65534, 65535, 0, 2}) statistics.CountOriginalPacket(number);
  statistics.GetNetworkStatistics(160);
  for (const uint16_t number : {3, 5}) statistics.CountOriginalPacket(number);
  statistics.GetNetworkStatistics(160);
  EXPECT_THAT(lines, testing::ElementsAre("[myneteq]original_audio_lostrate = 0.332031"));
}

TEST(Statistics, ReportsSharesOfTheInterval) {
  PLAX_StatisticsCalculator statistics;
  // Enough samples to overflow a 32-bit Q14 ratio.
  for (int block = 0; block < 4000; ++block) statistics.count_output_block({48000});
  statistics.count_expansion(500'000, false);
  // A negative count takes samples back, so expansion comes to 480,000 + 480,000 = 960,000. That
  // is half of the base, 8192 in Q14. The 3,000,000 lost samples exceed the base, and their rate
  // stops at 16384.
  statistics.count_expansion(-20'000, false);
  statistics.count_expansion(480'000, true);
  statistics.count_lost(3'000'000);
  for (const int waited_ms : {40, 10, 20, 70}) statistics.StoreWaitingTime(waited_ms, 960);

  const NetworkStats report = statistics.GetNetworkStatistics(960);
  EXPECT_EQ(report.expand_rate, 8192);
  EXPECT_EQ(report.speech_expand_rate, 4096);
  EXPECT_EQ(report.packet_loss_rate, 16384);
  EXPECT_THAT((std::array{report.min_waiting_time_ms, report.median_waiting_time_ms,
                          report.mean_waiting_time_ms, report.max_waiting_time_ms}),
              testing::ElementsAre(10, 30, 35, 70));
  EXPECT_EQ(statistics.lifetime().concealed_samples, 960'000);

  // The first report closed its interval, so rates restart at 0 and waiting times without an entry
  // read -1.
  const NetworkStats next = statistics.GetNetworkStatistics(960);
  EXPECT_EQ(next.expand_rate, 0);
  EXPECT_EQ(next.mean_waiting_time_ms, -1);
}

}  // namespace
}  // namespace plax::neteq
