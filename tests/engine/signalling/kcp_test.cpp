/*
 * Drives KCP connections entirely in memory, either against each other or against hand-made
 * segments. Time is an argument: Update takes the clock and returns the datagrams due then, Input
 * takes one datagram in, Send queues a message, and Receive hands out a whole message or nothing.
 * Each test therefore plays the network itself and decides which of the datagrams from Update
 * arrive, when, and how often.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/signalling/kcp_conn.h"
#include "support/hex.h"

namespace plax {
namespace {

using test::from_hex;
using test::to_hex;

Bytes datagram_of(const KcpSegment& segment) {
  std::vector<Bytes> datagrams;
  append_kcp_segment(segment, datagrams);
  return datagrams.at(0);
}

std::vector<KcpSegment> segments_of(const std::vector<Bytes>& datagrams) {
  std::vector<KcpSegment> segments;
  for (const Bytes& datagram : datagrams) {
    const auto parsed = parse_kcp_datagram(datagram).value();
    segments.insert(segments.end(), parsed.begin(), parsed.end());
  }
  return segments;
}

TEST(Kcp, DataAckAndProbeHaveTheirExactBytes) {
  CKcpConn a, b;
  a.Send(byte_view("hi"));
  // Numbers are little-endian. The clock 0x7'0102'0304 is wider than the 32-bit timestamp, so only
  // 0x01020304 goes out, as 04030201.
  const Bytes data = from_hex("00000000 51 00 8000 04030201 00000000 00000000 02000000 6869");
  ASSERT_EQ(a.Update(0x7'0102'0304), std::vector<Bytes>(1, data));

  ASSERT_TRUE(b.Input(data, 5));
  // The repeated segment is acknowledged a second time, but its message must come out of Receive
  // once.
  ASSERT_TRUE(b.Input(data, 5));
  ASSERT_TRUE(b.Input(from_hex("00000000 53 00 8000 00000000 00000000 00000000 00000000"), 5));
  // The free window is 0x7f, 127 of 128, because "hi" is still unread. An acknowledgement echoes
  // the sender's timestamp, while the answer to the probe carries b's own clock, 9.
  const std::string ack = "00000000 52 00 7f00 04030201 00000000 01000000 00000000";
  const std::string window = "00000000 54 00 7f00 09000000 00000000 01000000 00000000";
  EXPECT_EQ(to_hex(b.Update(9).at(0)), to_hex(from_hex(ack + ack + window)));
  EXPECT_EQ(b.Receive(), to_bytes(byte_view("hi")));
  EXPECT_FALSE(b.Receive());
}

// A peer makes a message readable only once all of it fits its window of 128 segments, and until
// then answers with a shut window: a longer message would hold the conversation for good.
TEST(Kcp, CutsMessagesIntoAtMost127Segments) {
  CKcpConn longest;
  EXPECT_FALSE(longest.Send(Bytes(127 * 1376 + 1)));
  EXPECT_FALSE(longest.Send(Bytes(255 * 1376)));
  ASSERT_TRUE(longest.Send(Bytes(127 * 1376)));
  EXPECT_EQ(segments_of(longest.Update(0)).size(), 127u);

  CKcpConn conn;
  ASSERT_TRUE(conn.Send(Bytes(2 * 1376 + 1)));
  const std::vector<Bytes> datagrams = conn.Update(0);
  ASSERT_EQ(datagrams.size(), 3u);
  // A full datagram is a 24-byte header and 1376 bytes of data; the last one carries the single
  // byte left over, 24 + 1.
  EXPECT_EQ(datagrams[0].size(), 1400u);
  EXPECT_EQ(datagrams[2].size(), 25u);
  for (const KcpSegment& segment : segments_of(datagrams)) {
    // Counts down 2, 1, 0, which is how the receiver knows where the message ends.
    EXPECT_EQ(segment.fragments_left, 2 - segment.sn);
  }
}

// An older peer may send a message of up to 255 segments, more than the window holds.
TEST(Kcp, TakesALongerMessageThanItSends) {
  CKcpConn conn;
  Bytes message;
  for (uint32_t sn = 0; sn < 200; ++sn) {
    const auto byte = static_cast<uint8_t>(sn);
    message.push_back(byte);
    // Each segment carries its own number as its one byte, so the final comparison checks order as
    // well as completeness.
    ASSERT_TRUE(conn.Input(datagram_of({.fragments_left = static_cast<uint8_t>(199 - sn),
                                        .free_window = 128,
                                        .sn = sn,
                                        .data = {byte}}),
                           sn));
    if (sn < 199) {
      EXPECT_FALSE(conn.Receive());
    }
  }
  EXPECT_EQ(conn.Receive(), message);
}

TEST(Kcp, ResendsAfterTwoSkipsWithoutWaitingForTheTimeout) {
  CKcpConn conn;
  for (int i = 0; i < 3; ++i) conn.Send(Bytes(1));
  conn.Update(0);
  const auto ack = [&](uint32_t sn) {
    conn.Input(datagram_of({.kind = KcpSegment::Kind::kAck, .free_window = 128, .sn = sn}), 10);
  };
  // The first acknowledgement to pass over segment 0. One skip may be mere reordering, so nothing
  // is sent again yet.
  ack(1);
  EXPECT_TRUE(conn.Update(30).empty());
  ack(2);
  const auto resent = segments_of(conn.Update(60));
  // Segments 1 and 2 are acknowledged, so only the skipped one may go out again.
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].sn, 0u);
}

// One direction of a link that loses 30 %, doubles 10 % and delays by up to 150 ms.
class BadLink {
 public:
  explicit BadLink(unsigned seed) : random_(seed) {}

  void carry(CKcpConn& from, CKcpConn& to, int64_t now_ms) {
    for (const Bytes& datagram : from.Update(now_ms)) {
      if (random_() % 100 < 30) continue;
      for (int copies = random_() % 10 == 0 ? 2 : 1; copies > 0; --copies) {
        // Copies draw their delays separately, from 0 to 149 ms, and the map is sorted by arrival
        // time, so later datagrams can overtake earlier ones.
        in_transit_.emplace(now_ms + random_() % 150, datagram);
      }
    }
    while (!in_transit_.empty() && in_transit_.begin()->first <= now_ms) {
      // Input must accept late and repeated datagrams too: they are normal traffic here, not
      // malformed.
      EXPECT_TRUE(to.Input(in_transit_.extract(in_transit_.begin()).mapped(), now_ms));
    }
  }

 private:
  std::mt19937 random_;
  std::multimap<int64_t, Bytes> in_transit_;
};

TEST(Kcp, DeliversOnceAndInOrderThroughLossDuplicatesAndReordering) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    // Empty, ordinary, and the longest message there is.
    std::vector<Bytes> sent = {Bytes(), Bytes(127 * 1376, 7)};
    while (sent.size() < 300) sent.emplace_back(random() % 4000, static_cast<uint8_t>(sent.size()));

    CKcpConn a, b;
    BadLink forth(seed), back(seed + 100);
    for (const Bytes& message : sent) ASSERT_TRUE(a.Send(message) && b.Send(message));

    std::vector<Bytes> at_a, at_b;
    // With 30 ms a tick, the clock passes 0xFFFF'FFFF after tick 100, while messages are still
    // under way.
    int64_t now_ms = 0xFFFF'FFFF - 3000;  // The 32-bit clock wraps on the way.
    for (int tick = 0; tick < 3000; ++tick, now_ms += 30) {
      forth.carry(a, b, now_ms);
      back.carry(b, a, now_ms);
      while (auto message = a.Receive()) at_a.push_back(*message);
      while (auto message = b.Receive()) at_b.push_back(*message);
    }
    EXPECT_TRUE(at_a == sent && at_b == sent) << "seed " << seed;
    // So much later, a segment still unacknowledged would be due for resending, so an empty result
    // shows that none is left.
    EXPECT_TRUE(a.Update(now_ms + 100'000).empty()) << "all is acknowledged";
  }
}

TEST(Kcp, AShutWindowHoldsTheSenderUntilAProbeFindsItOpen) {
  CKcpConn a, b;
  for (int i = 0; i < 400; ++i) a.Send(Bytes(1));
  int64_t now_ms = 0;
  size_t received = 0;
  const auto run = [&](int ticks, bool reads) {
    for (; ticks > 0; --ticks, now_ms += 30) {
      for (const Bytes& datagram : a.Update(now_ms)) b.Input(datagram, now_ms);
      for (const Bytes& datagram : b.Update(now_ms)) a.Input(datagram, now_ms);
      while (reads && b.Receive()) ++received;
    }
  };
  run(20, false);
  while (b.Receive()) ++received;
  EXPECT_EQ(received, 128u);
  // Without this news a has no sign that it may go on, and b has nothing to say unasked. Only a's
  // own probe can end the standstill and bring the other 272 messages.
  b.Update(now_ms);  // The news of the open window is lost.
  run(100, true);
  EXPECT_EQ(received, 400u);
}

TEST(Kcp, DropsMalformedAndStaleDatagramsWhole) {
  const std::string good = "00000000 51 00 8000 00000000 00000000 00000000 01000000 aa";
  // Among these are a header one byte short, the kinds 50 and 55 on either side of the valid 51 to
  // 54, and lengths beyond the data. The length ffffffff would pass a check that added the 24
  // header bytes in 32 bits, as the sum wraps to 23.
  const std::string cases[] = {
      "",
      "00000000 51 00 8000 00000000 00000000 00000000 000000",
      "01000000 51 00 8000 00000000 00000000 00000000 00000000",  // Another conversation.
      "00000000 50 00 8000 00000000 00000000 00000000 00000000",
      "00000000 55 00 8000 00000000 00000000 00000000 00000000",
      "00000000 51 00 8000 00000000 00000000 00000000 02000000 aa",
      "00000000 51 00 8000 00000000 00000000 00000000 ffffffff aa",
      "00000000 51 00 8000 00000000 00000000 05000000 00000000",  // Confirms what was never sent.
      good + "00",
  };
  CKcpConn conn;
  for (const std::string& hex : cases) EXPECT_FALSE(conn.Input(from_hex(hex), 0)) << hex;
  // The last case starts with a valid segment, which must be neither delivered nor acknowledged
  // when the rest is bad.
  EXPECT_FALSE(conn.Receive());
  EXPECT_TRUE(conn.Update(0).empty());
}

TEST(Kcp, AHostilePeerCannotMakeItGrow) {
  CKcpConn endless;
  for (uint32_t sn = 0; sn <= 2000; ++sn) {
    // This is 1 for all but the last segment: each promises that one more follows, so no message
    // ends before segment 2000. The 200 bytes expected are two segments' worth.
    const uint8_t fragments_left = sn < 2000;
    endless.Input(datagram_of({.fragments_left = fragments_left, .sn = sn, .data = Bytes(100)}), 0);
  }
  EXPECT_EQ(endless.Receive().value().size(), 200u);
  // 2001 segments came in without an Update between them, yet the acknowledgements waiting to go
  // out stay bounded.
  EXPECT_LE(segments_of(endless.Update(0)).size(), 1024u);

  CKcpConn flooded;
  for (uint32_t sn = 0; sn < 2000; ++sn) flooded.Input(datagram_of({.sn = sn}), 0);
  int messages = 0;
  while (flooded.Receive()) ++messages;
  EXPECT_EQ(messages, 256);

  // Nothing is sent in between, so the queue can only grow. The limit on the loop ends the test
  // even if Send never refuses.
  int accepted = 0;
  while (accepted < 10'000 && flooded.Send(Bytes(1))) ++accepted;
  EXPECT_LT(accepted, 10'000);
}

}  // namespace
}  // namespace plax
