/*
 * Checks how retransmission requests are answered: with resends from the history of sent packets,
 * with a key frame, or with nothing. The fixture plays the server, packing a request that the
 * responder reads next to the audio and video transmissions. Resends are compared byte for byte,
 * also once wrapped as datagrams. Time passes only when a test advances the simulated clock, so
 * round trips, the key frame interval and log throttling are exact.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "base/engine_log.h"
#include "engine/live_push/live_rtx_responder.h"
#include "support/hex.h"
#include "support/simulated_clock.h"
#include "support/temp_folder.h"

namespace plax::test {
namespace {

constexpr auto kLive = TransmissionMode::kUdpLive;

class LiveRtxResponderTest : public testing::Test {
 protected:
  LiveRtxResponderTest() {
    audio_.enable(true);
    video_.enable(true);
  }

  // The request goes out under ssrc 7, which the resend must carry back. Only the first packed
  // datagram is returned, and at() throws if there is none.
  Bytes nack(MediaKind kind, std::vector<uint32_t> sequences) {
    server_.add_nack({.ssrc = 7, .media_type = kind, .sequences = std::move(sequences)});
    return server_.pack().at(0).bytes;
  }
  LiveRtxResponder::Outcome answer(ByteView carried) {
    return responder_.on_carried_packet(carried, &audio_, &video_, now_ms());
  }

  SimulatedClock clock_;
  AudioTransmission audio_{10, 11, kLive, false};
  VideoTransmission video_{24, 25, MediaKind::kVideo, kLive, false};
  NackPacker server_{2, std::make_shared<PacketTsnAllocator>()};
  LiveRtxResponder responder_;
};

// Nothing was sent, so no asked sequence is in the history. The refusal at 600 ms does not restart
// the interval: 651 ms after the first key frame the next is granted. By the audio request the
// interval has passed again, so only its kind rules a key frame out.
TEST_F(LiveRtxResponderTest, LostVideoCostsAKeyFrameAtMostEvery650Ms) {
  EXPECT_TRUE(answer(nack(MediaKind::kVideo, {5})).need_key_frame);
  clock_.advance_ms(600);
  EXPECT_FALSE(answer(nack(MediaKind::kVideo, {6})).need_key_frame);
  clock_.advance_ms(51);
  EXPECT_TRUE(answer(nack(MediaKind::kVideo, {7})).need_key_frame);
  clock_.advance_ms(1000);
  EXPECT_FALSE(answer(nack(MediaKind::kAudio, {7})).need_key_frame);
}

TEST_F(LiveRtxResponderTest, AnswersFromTheHistoryUnderTheRequestsSsrc) {
  const Bytes sent = from_hex("0000 05 88 7902000000000000 0300 48 0100 000000 0150 aabb");
  audio_.add_sent_packet(3, sent, 5, MediaKind::kAudio, false);
  clock_.advance_ms(201);  // resent only after a round trip
  const auto outcome = answer(nack(MediaKind::kAudio, {3}));
  EXPECT_FALSE(outcome.need_key_frame);
  ASSERT_EQ(outcome.carried.size(), 1U);
  const Bytes& carried = outcome.carried[0];
  ASSERT_GT(carried.size(), 6U + 1 + 4 + 1 + 2);
  EXPECT_EQ(carried[0], static_cast<uint8_t>(TagType::kRtx));
  // After the type 9 byte, which ends the 7-byte head, come ssrc 7 in four bytes, low byte first,
  // and a 3-byte item head ending in 0x0018, the 24 bytes of the sent packet.
  EXPECT_EQ(to_hex(ByteView(carried).subspan(6, 8)), "0907000000801800");
  EXPECT_EQ(to_hex(ByteView(carried).subspan(14)), to_hex(sent));

  const Bytes datagram = type42_datagram(1000, carried);
  EXPECT_EQ(datagram.size(), 16 + carried.size());
  EXPECT_EQ(datagram[0] | datagram[1] << 8, datagram.size());
  // From byte 4 the number 1000 (0x3e8) fills eight bytes, low byte first.
  EXPECT_EQ(to_hex(ByteView(datagram).subspan(2, 10)), "2a8ae803000000000000");
  EXPECT_EQ(datagram[12] | datagram[13] << 8, carried[1] | carried[2] << 8);
}

// Resends that the budget held back while a loss burst had spent it once counted as sent: audio
// was refused after two such asks, and video asked for a key frame after seven.
TEST_F(LiveRtxResponderTest, AResendHeldBackIsSentWhenTheServerAsksAgain) {
  struct Case {
    MediaKind kind;
    bool any_age;
    uint16_t sequence;
  };
  for (const Case c : {Case{MediaKind::kAudio, false, 3}, Case{MediaKind::kVideo, false, 4},
                       Case{MediaKind::kVideo, true, 5}}) {
    // The cast gives both branches the common base type; the two sibling classes would not convert
    // to each other.
    Transmission& tx = c.kind == MediaKind::kAudio ? static_cast<Transmission&>(audio_) : video_;
    const Bytes sent(1200, static_cast<uint8_t>(c.sequence));
    tx.add_sent_packet(c.sequence, sent, 5, c.kind, false);
    tx.set_rtt(50);
    bool budget_left = false;
    std::vector<size_t> offered;
    const auto ask = [&] {
      clock_.advance_ms(51);  // past the round trip, well within the age of video
      Bytes request = nack(c.kind, {c.sequence});
      if (c.any_age) request[0] = static_cast<uint8_t>(TagType::kNackAnyAge);
      // The callback reads budget_left by reference, so setting it later changes the answer of the
      // same lambda.
      return responder_.on_carried_packet(request, &audio_, &video_, now_ms(), [&](size_t bytes) {
        offered.push_back(bytes);
        return budget_left;
      });
    };
    // Eight refusals go past both old limits, two for audio and seven for video.
    for (int held = 0; held < 8; ++held) {
      const auto outcome = ask();
      EXPECT_TRUE(outcome.carried.empty()) << held;
      EXPECT_FALSE(outcome.need_key_frame) << held;
    }
    // The datagram's own size: framing, the retransmission packet's head, group and item.
    EXPECT_THAT(offered, testing::Each(kType42FramingBytes + 7 + 4 + 3 + sent.size()));
    budget_left = true;
    const auto outcome = ask();
    ASSERT_EQ(outcome.carried.size(), 1U) << static_cast<int>(c.kind) << c.any_age;
    EXPECT_EQ(type42_datagram(1, outcome.carried[0]).size(), offered.back());
    EXPECT_TRUE(std::ranges::equal(ByteView(outcome.carried[0]).last(sent.size()), sent));
  }
}

TEST_F(LiveRtxResponderTest, OtherCarriedKindsAreIgnored) {
  EXPECT_TRUE(answer(from_hex("07 00000000 00")).carried.empty());
  EXPECT_TRUE(answer({}).carried.empty());
  uint16_t sequence = 0;
  const Bytes padding = responder_.padding_datagram(9, 100, sequence);
  EXPECT_EQ(padding.size(), 16U + 6 + 100);
  EXPECT_EQ(padding[12] | padding[13] << 8, sequence);
}

TEST_F(LiveRtxResponderTest, WarningsOfUnknownKindsAreAFewLinesASecond) {
  TempFolder folder;
  ASSERT_TRUE(
      engine_logger().open({.level = 4, .directory = folder.path().string(), .name = "push"}));
  // How many lines the log holds, and its last one.
  const auto log = [&] {
    const std::string text = read_file(folder / "push.log");
    const auto count = static_cast<size_t>(std::ranges::count(text, '\n'));
    // Starting at size - 2 skips the newline that ends the text: in "a\nb\n" the search finds
    // index 1, and "b\n" is returned. A single line has no earlier newline and is returned whole.
    const size_t before_last = text.rfind('\n', text.size() - 2);
    return std::pair(count, text.substr(before_last == std::string::npos ? 0 : before_last + 1));
  };
  // Each request holds 20 items of a media type nobody knows; each other datagram is of an
  // unknown kind.
  for (int i = 0; i < 50; ++i) {
    for (uint32_t ssrc = 1; ssrc <= 20; ++ssrc) {
      server_.add_nack({.ssrc = ssrc, .media_type = static_cast<MediaKind>(9), .sequences = {1}});
    }
    answer(server_.pack().at(0).bytes);
    answer(from_hex("07 00000000 00"));
  }
  // One line of each kind: a flood of one holds back no line of the other.
  auto [count, last] = log();
  EXPECT_EQ(count, 2U);
  EXPECT_THAT(read_file(folder / "push.log"),
              testing::HasSubstr("type 9 from 1, 20 such items in the request"));
  EXPECT_THAT(last, testing::HasSubstr("Unkown padding type 7 (0 such lines held back)"));
  // The clock stood still through the loop, so 49 of its 50 lines were held back; the next line
  // after the interval reports them.
  clock_.advance_ms(LogThrottle::kDefaultIntervalMs);
  answer(from_hex("07 00000000 00"));
  std::tie(count, last) = log();
  EXPECT_EQ(count, 3U);
  EXPECT_THAT(last, testing::HasSubstr("(49 such lines held back)"));
  engine_logger().close();
}

}  // namespace
}  // namespace plax::test
