/*
 * Runs live packets from one Transmission to another and checks order, repair and requests for
 * lost packets. LiveLink records what the sender emits, and nothing reaches the receiver until a
 * test names the packets by index in deliver, which is how loss, reordering and duplicates are
 * made. Indices count repair packets too, so with a 3 of 4 code the payload number falls behind
 * the index by one per group. The last test drives ReliableJitterBuffer directly with its own
 * times.
 */
#include <gmock/gmock.h>

#include "engine/recovery/reliable_jitter_buffer.h"
#include "fixtures.h"
#include "support/hex.h"
#include "support/simulated_clock.h"

namespace plax::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Its callbacks capture this, so a link must stay where it was built. It holds references, so both
// transmissions must outlive it.
struct LiveLink {
  LiveLink(Transmission& from, Transmission& to, MediaKind media)
      : sender(from), receiver(to), kind(media) {
    sender.enable(true);
    receiver.enable(true);
    sender.live_output = [this](const LivePacket& packet) {
      // The stored packet's body views the copy in bodies. Growing bodies moves its vectors but
      // not their buffers, so earlier views stay valid.
      sent.emplace_back(packet).body = bodies.emplace_back(to_bytes(packet.body));
    };
    receiver.reliable_output = [this](const LiveMediaUnit& unit) {
      numbers.push_back(number_of(unit.payload));
      units.push_back(unit);
    };
  }
  void send(ByteView fragment) {
    Bytes head = from_hex("c8 0100");
    // Timestamps start at 23, so payload number i carries (i + 1) * 23.
    append_le<uint32_t>(head, timestamp += 23);
    sender.send_live_packet_typed(head, from_hex("0150"), fragment, timestamp, kind);
  }
  void send(int count) {
    while (count-- > 0) send(numbered_payload(next++));
  }
  void deliver(std::initializer_list<size_t> indices) {
    for (const size_t i : indices) receiver.input_live_packet(sent.at(i), kind);
  }

  SimulatedClock clock;
  Transmission& sender;
  Transmission& receiver;
  MediaKind kind;
  uint32_t next = 0;
  uint32_t timestamp = 0;
  std::vector<Bytes> bodies;
  std::vector<LivePacket> sent;
  std::vector<int64_t> numbers;
  std::vector<LiveMediaUnit> units;
};

class LiveVideo : public testing::Test {
 protected:
  VideoTransmission sender_{3, 4, kVideo, kLive, false};
  VideoTransmission receiver_{3, 4, kVideo, kLive, false};
  LiveLink link_{sender_, receiver_, kVideo};
};

TEST_F(LiveVideo, DropsItsHeadsOnceTheCodeHasNoRepairs) {
  // The new code waits for the group to finish: packets 0 to 2 and their repair packet still have
  // heads, and the fourth payload goes out bare as sequence 4.
  sender_.set_pending_fec_k_n(3, 3);
  for (uint8_t i = 0; i < 4; ++i) link_.send(Bytes{i});
  ASSERT_EQ(link_.sent.size(), 5U);
  // The unit length 0a00 covers 7 head bytes, 2 extension bytes and 1 payload byte; 2e is 46, the
  // second timestamp.
  EXPECT_EQ(link_.bodies[1], from_hex("010284 0a00 c8 0100 2e000000 0150 01"));
  EXPECT_TRUE(link_.sent[3].has_fec_head);
  EXPECT_FALSE(link_.sent[4].has_fec_head);
  EXPECT_EQ(link_.sent[4].sequence, 4);
  EXPECT_EQ(link_.bodies[4], from_hex("c8 0100 5c000000 0150 03"));
}

TEST_F(LiveVideo, DeliversInOrderWithoutWaitingForRepairPackets) {
  link_.send(12);
  // Index 6 (payload 5) is rebuilt from 4, 5 and repair packet 7. The third group has only index
  // 8, so payloads 9 to 11 must wait for 7 and 8.
  link_.deliver({0, 1, 2, 4, 5, 7, 8, 12, 13, 14, 0});
  EXPECT_THAT(link_.numbers, ElementsAre(0, 1, 2, 3, 4, 5, 6));
  link_.clock.advance_ms(51);
  EXPECT_THAT(receiver_.get_nack_list(kVideo), ElementsAre(9, 10, 11));
  EXPECT_FALSE(receiver_.is_idle());
  // With 8, 10 and repair packet 11 the group has three of four, so index 9 is rebuilt and no
  // longer awaited.
  link_.deliver({11, 10});
  EXPECT_THAT(link_.numbers, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
  EXPECT_TRUE(receiver_.is_idle());
}

TEST_F(LiveVideo, CarriesLargePacketsAndWrapsItsNumbers) {
  link_.send(Bytes(9000, 5));
  link_.send(2);
  link_.deliver({0, 1, 2});
  EXPECT_EQ(link_.units.at(0).payload, Bytes(9000, 5));

  uint32_t last_tsn = 0;
  sender_.live_output = [&](const LivePacket& packet) {
    // Loses the second packet of each group for the repair packet to restore. The test still fits
    // the groups after the 16-bit sequence wraps, because 65536 is a multiple of 4.
    if (packet.sequence % 4 != 1) receiver_.input_live_packet(packet, kVideo);
  };
  int64_t expected = 2;
  receiver_.reliable_output = [&](const LiveMediaUnit& unit) {
    expected += number_of(unit.payload) == expected;
    last_tsn = unit.tsn;
  };
  link_.send(49'500);
  EXPECT_EQ(expected, 49'502);
  // The 49,503 payloads make 16,501 groups of four, numbered 0 to 66,003, and the last one is a
  // repair packet.
  EXPECT_EQ(last_tsn, 66'002U);
}

TEST(LiveAudio, CopiesFillGapsAndAPauseCostsNoPacket) {
  AudioTransmission sender(10, 11, kLive, false);
  AudioTransmission receiver(10, 11, kLive, false);
  LiveLink link(sender, receiver, kAudio);
  sender.set_red_count(2);
  sender.clear_ready_flag();
  link.send(8);
  link.timestamp += 500;
  link.send(1);
  EXPECT_FALSE(link.sent[4].has_red_head);
  EXPECT_TRUE(link.sent[5].has_red_head);
  EXPECT_FALSE(link.sent.at(8).has_red_head);
  // Packet 5 is never delivered; its copy in packet 7 fills the gap. Packet 6 then arrives late
  // and is not passed on twice.
  link.deliver({4, 7, 6, 8});
  EXPECT_THAT(link.numbers, ElementsAre(4, 5, 6, 7, 8));
  EXPECT_EQ(link.units[1].timestamp, 6 * 23U);
  EXPECT_EQ(link.units[1].extensions.at(0), Bytes{0x50});
  EXPECT_TRUE(receiver.is_idle());
}

std::vector<uint32_t> push(ReliableJitterBuffer& buffer, uint32_t tsn, int64_t now_ms) {
  LiveMediaUnit unit;
  unit.tsn = tsn;
  buffer.push(unit, 0, now_ms);
  std::vector<uint32_t> delivered;
  while (const auto due = buffer.pop(now_ms)) delivered.push_back(due->tsn);
  return delivered;
}

TEST(ReliableJitterBuffer, GivesUpAGapAfterTwentySecondsOrWhenFull) {
  ReliableJitterBuffer buffer(kVideo, 3);
  EXPECT_THAT(push(buffer, 0, 0), ElementsAre(0));
  EXPECT_THAT(push(buffer, 0, 0), IsEmpty());
  EXPECT_THAT(push(buffer, 2, 0), IsEmpty());
  // Pushing 2 again does not restart the wait, which ends at 20,000 by giving up 1.
  EXPECT_THAT(push(buffer, 2, 19'999), IsEmpty());
  EXPECT_THAT(push(buffer, 3, 20'000), ElementsAre(2, 3));
  EXPECT_EQ(buffer.largest_delivery_gap(), 2U);
  // The late 1 is ignored, and 5, 6 and 8 fill the capacity of 3. Packet 9 forces 4 to be given
  // up, while 8 goes on waiting for 7.
  for (const uint32_t tsn : {1, 5, 6, 8}) EXPECT_THAT(push(buffer, tsn, 20'000), IsEmpty());
  EXPECT_THAT(push(buffer, 9, 20'000), ElementsAre(5, 6));
}

}  // namespace
}  // namespace plax::test
