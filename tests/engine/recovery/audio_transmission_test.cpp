/*
 * Runs an audio sender against a receiver and picks by hand which packets arrive. Losses are
 * repaired in three ways: from copies of earlier packets inside later ones (RED), from the repair
 * packet of a group, and by resending what the receiver lists as missing. Tests send first,
 * deliver chosen indices, then compare the order of arrival. Time moves only when a test advances
 * the clock.
 */
#include <gmock/gmock.h>

#include "fixtures.h"
#include "support/simulated_clock.h"

namespace plax::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct AudioPair : Tap {
  explicit AudioPair(int version) {
    attach(sender, receiver);
    sender.set_fec_version(version);
    sender.enable(true);
    receiver.enable(true);
  }
  void send(int count, const transParam& param = {}) {
    while (count-- > 0) sender.send_audio_packet(numbered_payload(next++), 0, param);
  }
  void deliver(std::initializer_list<size_t> indices) {
    // These are positions in the list of sent packets. They differ from payload numbers once
    // repair packets lie between.
    for (const size_t i : indices) receiver.unpack_audio_packet(sent.at(i));
  }
  bool has_copies(size_t i) const { return unpack_fec_head_plax(sent.at(i))->has_red_items; }

  // Declared before the two ends, so it is constructed first and destroyed last.
  SimulatedClock clock;
  AudioTransmission sender{4, 5, kSession, false};
  AudioTransmission receiver{4, 5, kSession, false};
  uint32_t next = 0;
};

TEST(AudioTransmission, RepeatsEarlierPacketsFromTheSixthOn) {
  for (const int version : {2, 3}) {
    AudioPair pair(version);
    pair.sender.set_red_count(2);
    pair.send(8);
    ASSERT_EQ(pair.sent.size(), 8U);
    EXPECT_FALSE(pair.has_copies(4));
    EXPECT_TRUE(pair.has_copies(5));
    EXPECT_EQ(head_of(pair.sent[7]), (FecHead{7, 7, {4, 4}, 3}));

    // Packet 7 carries copies of 5 and 6, which come out ahead of it. Two copies do not reach back
    // to 4, so that one has to be resent.
    pair.deliver({3, 7});
    EXPECT_THAT(pair.numbers, ElementsAre(3, 5, 6, 7));
    EXPECT_EQ(pair.received[1].source_number, 5U);
    EXPECT_TRUE(pair.received[2].recovered);
    EXPECT_FALSE(pair.received[3].recovered);
    EXPECT_EQ(pair.receiver.get_recovered_red_count(), 3U);

    pair.clock.advance_ms(201);
    const auto missing = pair.receiver.get_nack_list(kAudio);
    EXPECT_THAT(missing, ElementsAre(4));
    pair.receiver.input_marked_packet(
        pair.sender.get_retransmissions(missing, MediaKind::kKeyVideo, false).packets.at(0));
    EXPECT_EQ(pair.numbers.back(), 4);
    EXPECT_TRUE(pair.received.back().retransmitted);
    EXPECT_TRUE(pair.receiver.is_idle());
  }
}

TEST(AudioTransmission, CopiesFollowTheCountAndTheVersion) {
  AudioPair pair(2);
  pair.sender.set_red_count(0);
  pair.send(6);
  EXPECT_FALSE(pair.has_copies(5));
  // Asks for 9 copies, but packet 6 brings back 1 to 5 and no more.
  pair.sender.set_red_count(9);
  pair.sender.set_fec_version(3);
  pair.send(1);
  pair.deliver({6});
  EXPECT_THAT(pair.numbers, ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(AudioTransmission, OldVersionsEndRedForGood) {
  AudioPair pair(1);
  pair.send(4);
  pair.sender.set_fec_version(3);
  pair.send(8);
  EXPECT_EQ(pair.sent.size(), 15U);
  // With RED off, groups are 4 sources and a repair packet, so 12 sends make 15 packets. Index 4
  // rebuilds payload 1. The repair packet at 14 comes before its sources, and 8 is rebuilt once
  // the third of them is in.
  pair.deliver({0, 2, 3, 4, 14, 11, 12, 13});
  EXPECT_THAT(pair.numbers, ElementsAre(0, 2, 3, 1, 9, 10, 11, 8));
  EXPECT_EQ(pair.receiver.get_last_fec_k_mark(), 5U);
}

TEST(AudioTransmission, StartsAGroupWhereverRedIsSwitchedOff) {
  // The starts 5 to 9 cover each position in a group of four. Rebuilding the first packet after
  // the switch works only if the group begins right there. That group still has 4 sources; the 5/8
  // preset shows afterwards.
  for (uint32_t before = 5; before < 10; ++before) {
    AudioPair pair(3);
    pair.send(before);
    pair.sender.disable_red();
    EXPECT_TRUE(pair.sender.set_option(FecOption::kPreset, 3));
    EXPECT_FALSE(pair.sender.set_option(FecOption::kPreset, 5));
    pair.send(4);
    pair.deliver({before + 1, before + 2, before + 3, before + 4});
    EXPECT_THAT(pair.numbers, ElementsAre(before + 1, before + 2, before + 3, before));
    EXPECT_EQ(pair.sender.get_fec_k_n(), (FecGroupSize{5, 8}));
  }
}

TEST(AudioTransmission, SubStreamsHaveTheirOwnNumbersCodeAndHistory) {
  AudioPair pair(3);
  pair.sender.disable_red();
  pair.sender.add_sub_stream(9, 3, 4, 3);
  EXPECT_TRUE(pair.sender.set_sub_stream_fec_k_n(9, 2, 3));
  EXPECT_FALSE(pair.sender.set_sub_stream_pending_k_n(8, 2, 3));
  pair.send(1);
  pair.send(2, {kAudio, 9});
  // Stream 8 was never added, so nothing is sent: one main packet, two sources of stream 9 and
  // their repair packet make 4.
  pair.send(1, {kAudio, 8});
  ASSERT_EQ(pair.sent.size(), 4U);
  EXPECT_EQ(head_of(pair.sent[3]), (FecHead{2, 1, {2, 3}, 2}));

  pair.clock.advance_ms(201);
  // Number 0 exists in both histories. The sub stream must answer with its own, sent[1], and not
  // with sent[0].
  const std::vector<uint32_t> first{0};
  EXPECT_THAT(pair.sender.get_sub_stream_retransmissions(9, first, kAudio, false).packets,
              ElementsAre(pair.sent[1]));
  pair.sender.remove_sub_stream(9);
  pair.clock.advance_ms(201);
  EXPECT_THAT(pair.sender.get_sub_stream_retransmissions(9, first, kAudio, false).packets,
              IsEmpty());
}

}  // namespace
}  // namespace plax::test
