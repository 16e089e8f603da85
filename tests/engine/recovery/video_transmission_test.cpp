#include <gmock/gmock.h>

#include <thread>

#include "fixtures.h"
#include "support/hex.h"
#include "support/simulated_clock.h"

namespace plax::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct VideoPair : Tap {
  VideoPair(int k, int n, int version = 3, bool compact = false)
      : sender(k, n, kVideo, kSession, compact), receiver(4, 5, kVideo, kSession, compact) {
    attach(sender, receiver);
    sender.set_fec_version(version);
    sender.enable(true);
    receiver.enable(true);
  }
  void send(int count) {
    while (count-- > 0) sender.send_video_packet(kVideo, {77, 4, true}, numbered_payload(next++));
  }
  void deliver(std::initializer_list<size_t> indices) {
    for (const size_t i : indices) receiver.unpack_video_packet(sent.at(i), kVideo, 4);
  }

  SimulatedClock clock;
  VideoTransmission sender;
  VideoTransmission receiver;
  uint32_t next = 0;
};

TEST(VideoTransmission, SendsAGroupWithExactBytes) {
  VideoPair pair(2, 3);
  EXPECT_EQ(pair.sender.send_video_packet(kVideo, {77, 4, false}, Bytes{0x01, 0xFF}), 0U);
  EXPECT_FALSE(pair.sender.is_group_closed());
  EXPECT_EQ(pair.sender.send_video_packet(kVideo, {77, 4, true}, Bytes{0x02}), 1U);
  pair.sender.send_video_packet(kVideo, {}, {});
  EXPECT_TRUE(pair.sender.is_group_closed());
  EXPECT_THAT(pair.sent, ElementsAre(from_hex("ac 00000000 00000000 03010001 0200 01ff"),
                                     from_hex("ac 01000000 01000000 03410001 0100 02"),
                                     from_hex("ac 02000000 01000000 03810001 0400 071c")));
  EXPECT_TRUE(pair.contexts[1].last_of_frame);
  EXPECT_FALSE(pair.contexts[2].last_of_frame);
  EXPECT_EQ(pair.contexts[2].time_tag, 77U);
  EXPECT_EQ(pair.sender.take_sent_counts().repair, 1U);
  EXPECT_EQ(pair.sender.take_sent_groups().n_sum, 3U);
  EXPECT_EQ(pair.sender.take_sent_groups().smallest_k, kNoSmallestK);
}

TEST(VideoTransmission, RebuildsLostPacketsOnceInEveryVersion) {
  for (int version = 0; version < 4; ++version) {
    VideoPair pair(4, 6, version);
    pair.send(8);
    pair.deliver({0, 1, 2, 3, 4, 5, 11, 6, 6, 9, 10, 7, 8, 10});
    EXPECT_THAT(pair.numbers, ElementsAre(0, 1, 2, 3, 4, 7, 5, 6));
    const UnpackedPacket& rebuilt = pair.received.back();
    EXPECT_EQ(std::tuple(rebuilt.group_first, rebuilt.group_last, rebuilt.source_number,
                         rebuilt.recovered, rebuilt.ssrc),
              std::tuple(6U, 11U, 6U, true, 4U));
    EXPECT_FALSE(pair.received[5].repaired());
    EXPECT_TRUE(pair.receiver.is_idle());
  }
}

// The first group is rebuilt from a repair packet and the second is whole by its sources: what they
// still miss are repair packets, which nobody needs.
TEST(VideoTransmission, AsksForNothingOfAWholeGroup) {
  VideoPair pair(4, 6);
  pair.send(8);
  pair.deliver({0, 2, 3, 4, 6, 7, 8, 9});
  EXPECT_THAT(pair.numbers, ElementsAre(0, 2, 3, 1, 4, 5, 6, 7));
  pair.clock.advance_ms(51);
  EXPECT_THAT(pair.receiver.get_nack_list(kVideo), IsEmpty());
  EXPECT_TRUE(pair.receiver.is_idle());
}

TEST(VideoTransmission, TreatsADamagedPacketAsLost) {
  VideoPair pair(2, 3, 2);
  pair.send(2);
  pair.sent[0].back() ^= 1;
  pair.deliver({0, 1, 2});
  EXPECT_THAT(pair.numbers, ElementsAre(1, 0));
}

TEST(VideoTransmission, DeliversTheFirstGroupAfterAWindowJump) {
  VideoPair pair(4, 5);
  pair.send(1100);
  for (size_t i = 0; i < 640; ++i) pair.deliver({i});
  pair.numbers.clear();
  pair.deliver({1280, 1281, 1283, 1284});
  EXPECT_THAT(pair.numbers, ElementsAre(1024, 1025, 1027, 1026));
}

TEST(VideoTransmission, RebuildsPacketsThatLieBehindTheWindow) {
  VideoPair pair(8, 20, 3, true);
  pair.send(8);
  for (size_t i = 4; i < 20; ++i) pair.deliver({i});
  EXPECT_THAT(pair.numbers, ElementsAre(4, 5, 6, 7, 0, 1, 2, 3));
}

TEST(VideoTransmission, TakesAPendingCodeWhenTheGroupCloses) {
  VideoPair pair(4, 6);
  pair.send(2);
  EXPECT_TRUE(pair.sender.set_pending_fec_k_n(5, 8));
  pair.send(3);
  EXPECT_EQ(head_of(pair.sent.at(5)), (FecHead{5, 3, {4, 6}, 5}));
  EXPECT_EQ(head_of(pair.sent.at(6)), (FecHead{6, 4, {5, 8}, 0}));
}

TEST(VideoTransmission, SurvivesChangesInTheMiddleOfAGroup) {
  {
    VideoPair smaller(6, 8);
    smaller.send(5);
    smaller.sender.set_fec_k_n(2, 4);
    smaller.send(2);
    smaller.deliver({0, 1, 2, 5, 8, 7, 3});
    EXPECT_THAT(smaller.numbers, ElementsAre(0, 1, 2, 5, 6, 3));
  }
  {
    VideoPair larger(2, 4);
    larger.send(1);
    larger.sender.set_fec_k_n(4, 5);
    larger.send(3);
    larger.deliver({2, 3, 0, 4});
    EXPECT_THAT(larger.numbers, ElementsAre(2, 3, 0, 1));
  }
  VideoPair upgraded(2, 3, 2);
  upgraded.send(1);
  upgraded.sender.set_fec_version(3);
  upgraded.send(2);
  upgraded.deliver({1, 3});
  EXPECT_THAT(upgraded.numbers, ElementsAre(1, 2));
}

TEST(VideoTransmission, DropsPacketsOfACodeThatItsHeadCannotCarry) {
  for (const auto& [k, n, version, sends] : {std::tuple{2, 6, 0, true},
                                             {2, 7, 0, false},
                                             {1, 4, 3, false},
                                             {12, 15, 0, true},
                                             {12, 16, 0, false},
                                             {24, 32, 1, false}}) {
    VideoPair pair(k, n, version);
    pair.send(1);
    EXPECT_EQ(pair.sent.size(), sends ? 1U : 0U) << k << "/" << n;
  }
}

TEST(VideoTransmission, TagsPacketsWhileFecIsOff) {
  VideoPair pair(0, 0);
  pair.send(1);
  pair.deliver({0});
  EXPECT_EQ(pair.sent[0][0], 0x13);
  EXPECT_THAT(pair.numbers, ElementsAre(0));
  EXPECT_FALSE(pair.sender.get_fec_k_n());
}

TEST(VideoTransmission, BelievesAJumpAtTheHundredthPacket) {
  VideoPair pair(1, 1);
  pair.send(1);
  pair.sender.set_source_counter(20'000);
  pair.send(101);
  for (size_t i = 0; i < pair.sent.size(); ++i) pair.deliver({i});
  EXPECT_THAT(pair.numbers, ElementsAre(0, 100, 101));
}

TEST(VideoTransmission, OptionsChooseThePendingCode) {
  using enum FecOption;
  const struct {
    FecGroupSize current;
    FecOption option;
    int value;
    std::optional<FecGroupSize> next;
  } cases[] = {{{4, 6}, kSourceCount, 3, {{3, 6}}},
               {{4, 10}, kSourceCount, 4, {{4, 6}}},
               {{4, 6}, kSourceCount, 7, {}},
               {{4, 5}, kGroupSize, 9, {{5, 9}}},
               {{4, 5}, kGroupSize, 8, {{4, 8}}},
               {{4, 5}, kGroupSize, 3, {}},
               {{4, 5}, kPreset, 6, {{3, 5}}},
               {{3, 4}, kPreset, 2, {}},
               {{4, 5}, kPreset, 7, {}},
               {{4, 5}, kLossPercent, 1, {}}};
  for (const auto& [current, option, value, next] : cases) {
    VideoPair pair(current.k, current.n);
    EXPECT_EQ(pair.sender.set_option(option, value), next.has_value());
    EXPECT_EQ(pair.sender.get_option(kGroupSize), current.n);
    pair.send(current.k);
    EXPECT_EQ(pair.sender.get_fec_k_n(), next.value_or(current)) << value;
  }
  VideoPair pair(4, 5);
  for (const auto& [k, n] : {std::pair{0, 4}, {4, 5}, {5, 4}}) {
    EXPECT_FALSE(pair.sender.set_fec_k_n(k, n));
  }
}

TEST(VideoTransmission, AnswersNacksOnlyWhenItKeepsAHistory) {
  for (const bool compact : {false, true}) {
    VideoPair pair(1, 1, 3, compact);
    pair.sender.set_rtt(20);
    pair.send(3);
    pair.deliver({0, 2});
    pair.clock.advance_ms(51);
    const auto missing = pair.receiver.get_nack_list(kVideo);
    EXPECT_EQ(missing.size(), compact ? 0U : 1U);
    EXPECT_THAT(pair.sender.get_retransmissions(missing, MediaKind::kKeyVideo, false).packets,
                IsEmpty());
    for (const Bytes& packet : pair.sender.get_retransmissions(missing, kVideo, false).packets) {
      pair.receiver.unpack_video_packet(packet, kVideo, 4);
    }
    EXPECT_EQ(pair.received.back().retransmitted, !compact);
    EXPECT_THAT(pair.receiver.get_disorder_counts(), ElementsAre(0, 0, 0));
  }
}

TEST(VideoTransmission, CountsWhatItReceives) {
  VideoPair pair(4, 5);
  pair.send(16);
  pair.deliver({0, 3, 1, 4, 5, 15, 10, 19, 2});
  EXPECT_THAT(pair.receiver.get_disorder_counts(), ElementsAre(1, 1, 1));
  EXPECT_EQ(pair.receiver.get_group_outcomes().complete, 1U);
  EXPECT_EQ(pair.receiver.get_group_outcomes().incomplete, 4U);
  EXPECT_EQ(pair.receiver.take_largest_shortfall(), 3U);
  EXPECT_EQ(pair.receiver.take_received_groups().n_sum, 25U);
  EXPECT_EQ(pair.receiver.take_received_count().count, 9U);
  const ReceivedCount again = pair.receiver.take_received_count();
  EXPECT_EQ(std::pair(again.count, again.last_sequence), std::pair(0U, 2U));
}

TEST(VideoTransmission, IsSteeredFromAnotherThreadWhileItRuns) {
  VideoPair pair(4, 6);
  std::jthread control([&](const std::stop_token& stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      pair.sender.set_fec_k_n(2 + i % 5, 6);
      pair.sender.set_fec_version(i % 4);
      pair.sender.set_rtt(100);
      pair.sender.take_sent_groups();
      pair.receiver.take_received_count();
      pair.sender.get_retransmissions(pair.receiver.get_nack_list(kVideo), kVideo, false);
      std::this_thread::yield();
    }
  });
  size_t delivered = 0;
  for (int i = 0; i < 1000; ++i) {
    pair.send(1);
    while (delivered < pair.sent.size()) pair.deliver({delivered++});
    ASSERT_EQ(std::ssize(pair.numbers), i + 1);
    ASSERT_EQ(pair.numbers.back(), i);
  }
}

}  // namespace
}  // namespace plax::test
