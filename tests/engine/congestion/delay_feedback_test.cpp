/*
 * Tests delay feedback first as bytes, then end to end. PLAX_delayFeedback is built and parsed
 * alone against exact hex; after that two PLAX_DelayBasedBwe objects, a sender and a receiver,
 * share one simulated clock. send() records each packet with the sender, passes it to the receiver
 * unless it is to be lost, and moves time on by 10 ms. The receiver's message then goes back to
 * the sender, whose history and counters carry over from report to report, so the steps within a
 * test depend on their order.
 */
#include <gmock/gmock.h>

#include <random>
#include <string>

#include "engine/congestion/delay_based_bwe.h"
#include "support/hex.h"
#include "support/simulated_clock.h"

namespace plax {
namespace {

using test::from_hex;
using test::to_hex;
using ::testing::ElementsAre;

constexpr int64_t kBaseTimePeriodMs = int64_t{64} << 24;

// '.' is missing, 's' arrives 1 tick after the last packet and 'L' 256 ticks after it.
PLAX_delayFeedback report_of(std::string_view pattern, uint16_t base) {
  PLAX_delayFeedback report;
  report.SetBase(base, 0);
  int64_t time_us = 0;
  for (char symbol : pattern) {
    if (symbol != '.') {
      // Time moves only on received symbols, so a delta spans the missing packets before it. A
      // tick is 250 us; 64'000 us is 256 ticks, the first value too big for one byte.
      EXPECT_TRUE(report.AddReceivedPacket(base, time_us += symbol == 's' ? 250 : 64'000));
    }
    ++base;
  }
  return report;
}

TEST(DelayFeedback, ChoosesChunksAndParsesThemBack) {
  // After base and count come 16-bit chunks, then deltas. 2003 is a run of 3 small deltas, its
  // length in the low 13 bits. d200 holds the two-bit symbols 01, 00, 10 for "s.L", and a040 holds
  // fourteen one-bit symbols. A run ends at 8191 (1fff), so the last of 8192 missing packets moves
  // into the next chunk, c400.
  const std::pair<std::string, std::string> cases[] = {
      {"", "fffe 0000"},
      {"sss", "fffe 0003 2003 010101"},
      {"s.L", "fffe 0003 d200 01 0100"},
      {"s......s", "fffe 0008 a040 0101"},
      {"s............ss", "fffe 000f a001 2001 010101"},
      {".........L", "fffe 000a 0009 4001 0100"},
      {"........sL", "fffe 000a c000 c600 01 0100"},
      {std::string(8192, '.') + "s", "fffe 2001 1fff c400 01"},
  };
  for (const auto& [pattern, hex] : cases) {
    const PLAX_delayFeedback report = report_of(pattern, 65534);
    EXPECT_EQ(to_hex(report.Build()), to_hex(from_hex(hex))) << pattern.substr(0, 20);
    const auto parsed = PLAX_delayFeedback::Parse(from_hex(hex));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->base_sequence(), 65534);
    EXPECT_EQ(parsed->statuses(), report.statuses());
  }
}

TEST(DelayFeedback, SizesDeltasAndRefusesWhatDoesNotFit) {
  PLAX_delayFeedback report;
  report.SetBase(1, 64'100);
  // 124 us is less than half a tick, so this rounds down to 255 and still fits one byte. The next
  // packet is earlier, and its delta of -1 needs the two-byte form, ffff.
  EXPECT_TRUE(report.AddReceivedPacket(1, 64'000 + 255 * 250 + 124));
  EXPECT_TRUE(report.AddReceivedPacket(2, 64'000 + 255 * 250 - 125));
  EXPECT_FALSE(report.AddReceivedPacket(2, 130'000));
  // 40'000 is 39'998 steps past 2, more than half the 16-bit range, so it counts as older.
  EXPECT_FALSE(report.AddReceivedPacket(40'000, 130'000));
  // Some 35'490 ticks after the last packet, beyond the 32'767 a signed 16-bit delta can hold.
  EXPECT_FALSE(report.AddReceivedPacket(3, 9'000'000));
  EXPECT_EQ(to_hex(report.Build()), to_hex(from_hex("0001 0002 d800 ff ffff")));
}

TEST(DelayFeedback, RefusesTruncatedReportsAndUnknownSymbols) {
  const Bytes whole = report_of("s.Lssss.ss.sLLs", 9).Build();
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(PLAX_delayFeedback::Parse(ByteView(whole).first(size))) << size;
  }
  // Symbol 3 is undefined, both in a two-bit chunk (f000) and as a run (6001). Delta bytes follow,
  // so the refusal cannot be put down to missing data.
  EXPECT_FALSE(PLAX_delayFeedback::Parse(from_hex("0001 0001 f000 010101")));
  EXPECT_FALSE(PLAX_delayFeedback::Parse(from_hex("0001 0001 6001 010101")));
}

class Estimators : public ::testing::Test {
 protected:
  // The packet arrives at once, and the next follows 10 ms later.
  void send(uint32_t sequence, bool arrives = true,
            FeedbackStream stream = FeedbackStream::kTransportWide) {
    sender.on_packet_sent(stream, static_cast<uint16_t>(sequence), 1000);
    if (arrives) receiver.on_packet_received(stream, sequence);
    clock.advance_ms(10);
  }
  DelayFeedbackResult feed_back() {
    return sender.on_delay_feedback_v2(receiver.build_feedback_v2().value());
  }

  test::SimulatedClock clock{2 * kBaseTimePeriodMs - 64};  // base time 0xFFFFFF
  PLAX_DelayBasedBwe sender;
  PLAX_DelayBasedBwe receiver;
};

TEST_F(Estimators, PerStreamMessageHasItsExactBytes) {
  send(1, true, FeedbackStream::kAudio);
  send(1, false, FeedbackStream::kVideo);
  send(2, true, FeedbackStream::kVideo);
  // The slot lengths 4, 7, 7 and 4 add up to 22 (0x16); an unused slot still takes a base and a
  // count of 0. In the video slot packet 1 is missing and packet 2 has delta 0x50, 80 ticks or 20
  // ms.
  const UdpRcvDeltaFB message = receiver.build_feedback().value();
  EXPECT_EQ(to_hex(PPN::serialize(message)),
            to_hex(from_hex("0400 0700 0700 0400 00ffffff 1600"
                            "00000000 00010002c40050 00010001200100 00000000")));

  const auto packets = sender.on_delay_feedback(message).packet_results;
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].long_sequence, 1);  // in send order, not in slot order
  EXPECT_EQ(packets[1].long_sequence, 3);
  EXPECT_EQ(packets[1].arrival_time_ms - packets[0].arrival_time_ms, 20);

  UdpRcvDeltaFB overlong = message;
  // The lengths now claim 23 bytes of a 22-byte payload, and the whole message yields nothing, not
  // just the last slot.
  ++overlong.lengths[3];
  EXPECT_TRUE(sender.on_delay_feedback(overlong).packet_results.empty());
}

TEST_F(Estimators, TransportWideMessagesCrossBothWraps) {
  send(65534);
  const TransportWideDeltaFB first = receiver.build_feedback_v2().value();
  EXPECT_EQ(to_hex(PPN::serialize(first)), to_hex(from_hex("00ffffff 0700 fffe0001200100")));
  const int64_t start_ms = sender.on_delay_feedback_v2(first).packet_results.at(0).arrival_time_ms;

  // Base time wraps to 0 while packet 65535 is sent, and packet 0 arrives 6 ms later: delta 0x18,
  // 24 ticks. Only if the sender unwraps both base time and sequence number does it find 70 ms
  // between the arrivals.
  clock.advance_ms(50);
  send(65535, false);
  send(0);
  send(1);
  const TransportWideDeltaFB second = receiver.build_feedback_v2().value();
  EXPECT_EQ(to_hex(PPN::serialize(second)), to_hex(from_hex("01000000 0800 ffff0003c5001828")));
  const auto packets = sender.on_delay_feedback_v2(second).packet_results;
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].arrival_time_ms - start_ms, 70);
  EXPECT_EQ(packets[1].arrival_time_ms - start_ms, 80);
}

TEST_F(Estimators, LossIsDeclaredOnceAtDistanceFive) {
  for (uint32_t sequence = 1; sequence <= 6; ++sequence) send(sequence, sequence != 2);
  // Packet 2 is 4 behind the newest, 6, and may just be late. Packet 7 makes the distance 5.
  feed_back();
  EXPECT_EQ(sender.get_loss_based_result().lost, 0u);
  send(7);
  feed_back();
  EXPECT_EQ(sender.get_loss_based_result().lost, 1u);
  EXPECT_EQ(sender.get_loss_based_result().reported, 7u);

  // It turns up after all, and the report lists 3 to 7 as missing.
  receiver.on_packet_received(FeedbackStream::kTransportWide, 2);
  // By distance alone 3 to 7 would now be losses, as 7 is already 6 behind 13. Having been
  // acknowledged before, they must not be counted.
  for (uint32_t sequence = 8; sequence <= 13; ++sequence) send(sequence);
  feed_back();
  EXPECT_EQ(sender.get_loss_based_result().lost, 1u);

  sender.reset_counters();
  EXPECT_EQ(sender.get_loss_based_result().lost, 0u);
  EXPECT_EQ(sender.get_loss_based_result().reported, 0u);
}

TEST_F(Estimators, MeasuresRateAndBytesInFlight) {
  std::vector<uint32_t> rates_bps;
  for (uint32_t sequence = 1; sequence <= 30; ++sequence) {
    send(sequence);
    if (sequence % 10 == 0) rates_bps.push_back(feed_back().delivery_rate_bps);
  }
  EXPECT_THAT(rates_bps, ElementsAre(0, 400'000, 800'000));  // the first sample is halved

  // 34 and 35 follow the last arrival, so they are still in flight rather than lost.
  for (uint32_t sequence = 31; sequence <= 35; ++sequence) send(sequence, sequence <= 33);
  const DelayFeedbackResult result = feed_back();
  EXPECT_EQ(result.bytes_acknowledged, 3000u);
  EXPECT_EQ(result.bytes_in_flight, 2000u);
}

TEST_F(Estimators, HistoriesForgetAtTheirAgeLimit) {
  for (bool short_limit : {true, false}) {
    // Only the sender's limit differs between the rounds. The first packet is 1020 ms old when
    // feedback comes, too old for the short limit but not for the long one.
    sender.set_history_age_limit(short_limit);
    send(short_limit ? 1 : 3, true, FeedbackStream::kAudio);
    clock.advance_ms(1000);
    send(short_limit ? 2 : 4, true, FeedbackStream::kAudio);
    EXPECT_EQ(sender.on_delay_feedback(receiver.build_feedback().value()).packet_results.size(),
              short_limit ? 1u : 2u);
  }
}

TEST_F(Estimators, FeedbackIsDueAnIntervalAfterTheFirstArrival) {
  receiver.set_feedback_interval(250);
  send(1);
  // With the 10 ms of send() this makes 99 ms. With true the feedback is due at 100 ms, with false
  // at the 250 set above, and asking does not restart the wait.
  clock.advance_ms(89);
  EXPECT_FALSE(receiver.time_to_send_feedback(true));
  clock.advance_ms(1);
  EXPECT_TRUE(receiver.time_to_send_feedback(true));
  EXPECT_FALSE(receiver.time_to_send_feedback(false));
  clock.advance_ms(150);
  EXPECT_TRUE(receiver.time_to_send_feedback(false));
}

TEST_F(Estimators, AReportSaysNoMoreThanThePacketsHeld) {
  for (uint32_t sequence = 1; sequence <= 10; ++sequence) send(sequence);
  // 65,535 statuses in a few bytes: the 10 packets sent, and then missing ones to the end.
  Bytes claims = from_hex("0001 ffff 200a");
  for (int run = 0; run < 7; ++run) claims.insert(claims.end(), {0x1F, 0xFF});
  // This is 8188 (0x1FFC), which fits a run's 13 bits. As a constant it may be narrowed inside the
  // braces below.
  constexpr int kRest = 0xFFFF - 10 - 7 * 0x1FFF;
  claims.insert(claims.end(), {uint8_t{kRest >> 8}, uint8_t{kRest & 0xFF}});
  claims.resize(claims.size() + 10, 40);  // 10 ms apart
  const auto parsed = PLAX_delayFeedback::Parse(claims, 12);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->statuses().size(), 12U);
  EXPECT_EQ(parsed->statuses()[9], 40);
  EXPECT_FALSE(parsed->statuses()[10]);

  TransportWideDeltaFB message;
  message.payload = claims;
  const auto packets = sender.on_delay_feedback_v2(message).packet_results;
  ASSERT_EQ(packets.size(), 10U);
  EXPECT_EQ(packets.back().arrival_time_ms - packets.front().arrival_time_ms, 90);
  EXPECT_EQ(sender.get_loss_based_result().reported, 10U);
  EXPECT_EQ(sender.get_loss_based_result().lost, 0U);
  // One that begins past the newest packet, or far behind the oldest, says nothing.
  for (const char* base : {"000b", "f000"}) {
    message.payload = from_hex(std::string(base) + "0001 2001 01");
    EXPECT_TRUE(sender.on_delay_feedback_v2(message).packet_results.empty()) << base;
  }
  EXPECT_EQ(sender.get_loss_based_result().reported, 10U);
}

TEST_F(Estimators, SequenceNumbersFromAllOverTheRangeStillGiveAValidReport) {
  // The fixed seed gives the same numbers on every run.
  std::mt19937 random(1);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 50; ++i) send(static_cast<uint16_t>(random()));
    EXPECT_TRUE(PLAX_delayFeedback::Parse(receiver.build_feedback_v2().value().payload));
  }
}

}  // namespace
}  // namespace plax
