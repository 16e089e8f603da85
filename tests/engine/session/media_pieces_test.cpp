// The media half's pure parts: frame assembly, the media cipher and loss counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/protocol/media_messages.h"
#include "engine/session/encode_usage.h"
#include "engine/session/feedback_handlers.h"
#include "engine/session/frame_assembler.h"
#include "engine/session/key_frame_every_second.h"
#include "engine/session/key_frame_intake.h"
#include "engine/session/loss_count.h"
#include "engine/session/media_cipher.h"
#include "engine/session/paused_high_stream.h"
#include "engine/session/protection_groups.h"
#include "engine/session/recv_packet.h"
#include "engine/session/repair_rules.h"
#include "engine/session/rtx_send_times.h"
#include "engine/session/stream_dump_files.h"
#include "engine/signalling/ssrc.h"
#include "support/simulated_clock.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

Bytes bytes_of(std::string_view text) {
  return to_bytes(byte_view(text));
}

VideoFragment fragment(uint32_t frame, uint16_t index, uint16_t total, const Bytes& data) {
  return {frame, index, total, data, 10, 12, false};
}

TEST(FrameAssembler, AFrameIsWholeOnlyWithEveryIndexOfItsFirstTotal) {
  const Bytes a = bytes_of("a"), b = bytes_of("bb"), c = bytes_of("ccc");
  FrameAssembler frames;
  EXPECT_EQ(frames.add(fragment(7, 1, 3, b), 0), FrameAssembler::Added::kNewFrame);
  EXPECT_EQ(frames.add(fragment(7, 2, 3, c), 0), FrameAssembler::Added::kFiled);
  // A fragment that disagrees on the total cannot belong, nor one beyond it.
  EXPECT_EQ(frames.add(fragment(7, 0, 2, a), 0), FrameAssembler::Added::kRejected);
  EXPECT_EQ(frames.add(fragment(7, 3, 3, a), 0), FrameAssembler::Added::kRejected);
  EXPECT_EQ(frames.add(fragment(8, 0, 0, a), 0), FrameAssembler::Added::kRejected);
  // The same index twice counts once, and the later bytes stay.
  frames.add(fragment(7, 2, 3, a), 0);
  EXPECT_TRUE(frames.take_complete().empty());
  frames.add(fragment(7, 2, 3, c), 0);
  frames.add(fragment(7, 0, 3, a), 0);
  const auto whole = frames.take_complete();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].bytes, bytes_of("abbccc"));
  EXPECT_TRUE(frames.empty());
}

TEST(FrameAssembler, WholeFramesLeaveInOrderAndStaleOnesAreGivenUp) {
  FrameAssembler frames;
  const Bytes x = bytes_of("x");
  frames.add(fragment(9, 0, 1, x), 0);
  frames.add(fragment(5, 0, 1, x), 0);
  frames.add(fragment(6, 0, 2, x), 0);
  EXPECT_EQ(frames.take_first_complete()->frame_num, 5u);
  EXPECT_EQ(frames.take_first_complete()->frame_num, 9u);
  EXPECT_FALSE(frames.take_first_complete());
  EXPECT_EQ(frames.drop_stale(FrameAssembler::kFrameTimeoutMs), 0u);
  EXPECT_EQ(frames.drop_stale(FrameAssembler::kFrameTimeoutMs + 1), 1u);

  frames.add(fragment(3, 0, 2, x), 0);
  frames.add(fragment(4, 0, 2, x), 0);
  frames.add(fragment(11, 0, 2, x), 0);
  EXPECT_EQ(frames.drop_below(11), 12u);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames.drop_below(11));
}

// A member that kept frames open, or named 65,535 fragments, grew the receiver without end.
TEST(FrameAssembler, OpenFramesAreAWindowBehindTheNewest) {
  constexpr size_t kWindow = FrameAssembler::kMaxOpenFrames;
  const Bytes x = bytes_of("x");
  FrameAssembler frames;
  for (uint32_t frame = 1; frame <= kWindow; ++frame) {
    ASSERT_EQ(frames.add(fragment(frame, 0, 2, x), 0), FrameAssembler::Added::kNewFrame);
  }
  EXPECT_EQ(frames.drop_stale(0), 0u);
  EXPECT_EQ(frames.add(fragment(kWindow + 1, 0, 2, x), 0), FrameAssembler::Added::kNewFrame);
  EXPECT_EQ(frames.size(), kWindow);
  EXPECT_FALSE(frames.has_below(2));
  // What was given up for the newer frame is told as a stale one, which asks for a key frame.
  EXPECT_EQ(frames.drop_stale(0), 1u);
  EXPECT_EQ(frames.add(fragment(1, 1, 2, x), 0), FrameAssembler::Added::kRejected);
  // Frames in the window still fill and complete.
  EXPECT_EQ(frames.add(fragment(2, 1, 2, x), 0), FrameAssembler::Added::kFiled);
  EXPECT_EQ(frames.take_first_complete()->frame_num, 2u);
  EXPECT_EQ(frames.add(fragment(1, 1, 2, x), 0), FrameAssembler::Added::kNewFrame);
}

TEST(FrameAssembler, AFrameHoldsNoMoreThanTheLargestPicture) {
  constexpr size_t kLargest = FrameAssembler::kMaxFrameBytes;
  constexpr size_t kSmallest = FrameAssembler::kSmallestFragmentBytes;
  constexpr auto kMostFragments = static_cast<uint16_t>(FrameAssembler::kMaxFragmentsPerFrame);
  using Added = FrameAssembler::Added;
  FrameAssembler frames;
  const Bytes x = bytes_of("x");
  EXPECT_EQ(frames.add(fragment(1, 0, kMostFragments + 1, x), 0), Added::kRejected);
  // Tiny fragments count as the smallest a sender makes, so a whole frame of them still fits.
  for (uint16_t index = 0; index < kMostFragments; ++index) {
    ASSERT_NE(frames.add(fragment(1, index, kMostFragments, x), 0), Added::kRejected) << index;
  }
  EXPECT_EQ(frames.take_complete().at(0).bytes.size(), kMostFragments);

  const Bytes most(kLargest - kSmallest), least(kSmallest);
  EXPECT_EQ(frames.add(fragment(2, 0, 3, most), 0), Added::kNewFrame);
  EXPECT_EQ(frames.add(fragment(2, 1, 3, least), 0), Added::kFiled);
  EXPECT_EQ(frames.held_bytes(), kLargest);
  // A fragment given again replaces the first, and counts once.
  EXPECT_EQ(frames.add(fragment(2, 1, 3, x), 0), Added::kFiled);
  EXPECT_EQ(frames.add(fragment(2, 2, 3, x), 0), Added::kRejected);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(frames.held_bytes(), 0u);
}

TEST(FrameAssembler, AllOpenFramesHoldAFewOfTheLargest) {
  constexpr size_t kLargest = FrameAssembler::kMaxFrameBytes;
  static_assert(FrameAssembler::kMaxOpenBytes == 2 * kLargest);
  FrameAssembler frames;
  const Bytes large(kLargest), small(FrameAssembler::kSmallestFragmentBytes);
  frames.add(fragment(5, 0, 2, large), 0);
  frames.add(fragment(7, 0, 2, large), 0);
  EXPECT_EQ(frames.size(), 2u);
  // The oldest makes room, not the frame that grew.
  EXPECT_EQ(frames.add(fragment(6, 0, 2, small), 0), FrameAssembler::Added::kNewFrame);
  EXPECT_FALSE(frames.has_below(6));
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames.held_bytes(), kLargest + small.size());
  EXPECT_EQ(frames.drop_stale(0), 1u);
}

// Only frames that have waited too long are looked at, and as soon as one may have.
TEST(FrameAssembler, StaleFramesAreGivenUpOnTime) {
  constexpr int64_t kTimeout = FrameAssembler::kFrameTimeoutMs;
  const Bytes x = bytes_of("x");
  FrameAssembler frames;
  frames.add(fragment(1, 0, 2, x), 0);
  frames.add(fragment(2, 0, 2, x), 5000);
  frames.add(fragment(3, 0, 2, x), 7000);
  frames.add(fragment(1, 0, 2, x), 9000);  // Heard from again.
  EXPECT_EQ(frames.drop_stale(kTimeout + 1), 0u);
  EXPECT_EQ(frames.drop_stale(kTimeout + 5000), 0u);
  EXPECT_EQ(frames.drop_stale(kTimeout + 5001), 1u);
  EXPECT_EQ(frames.drop_stale(kTimeout + 7001), 1u);
  EXPECT_EQ(frames.drop_stale(kTimeout + 9000), 0u);
  EXPECT_EQ(frames.drop_stale(kTimeout + 9001), 1u);
  EXPECT_TRUE(frames.empty());
  frames.add(fragment(4, 0, 2, x), 30'000);
  EXPECT_EQ(frames.drop_stale(30'000 + kTimeout), 0u);
  EXPECT_EQ(frames.drop_stale(30'001 + kTimeout), 1u);
}

// A media body's payload read in place reads as the copy that TurnData makes: whole, cut short
// (empty), or without its length (nothing).
TEST(RecvPacket, TheTurnPayloadInPlaceReadsAsTurnData) {
  const Bytes whole = PPN::serialize(TurnData(Bytes{1, 2, 3, 4, 5}));
  const Bytes longer = [&] {
    Bytes bytes = whole;
    bytes.push_back(9);
    return bytes;
  }();
  const struct {
    const char* name;
    Bytes body;
  } cases[] = {
      {"whole", whole},
      {"with bytes behind", longer},
      {"cut short", Bytes(whole.begin(), whole.end() - 1)},
      {"empty payload", PPN::serialize(TurnData())},
      {"one byte of length", Bytes{5}},
      {"no body", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecvPacket packet{{}, {}, c.body};
    const auto copied = packet.parse<TurnData>();
    const auto in_place = packet.turn_payload();
    ASSERT_EQ(in_place.has_value(), copied.has_value());
    if (!copied) continue;
    EXPECT_EQ(to_bytes(*in_place), copied->data);
    if (!in_place->empty()) {
      EXPECT_GE(in_place->data(), c.body.data());
      EXPECT_LE(in_place->data() + in_place->size(), c.body.data() + c.body.size());
    }
  }
}

TEST(LossCount, AGapCountsForAtMostNine) {
  LossCount loss;
  EXPECT_EQ(loss.on_packet(100), 0u);
  EXPECT_EQ(loss.on_packet(101), 0u);
  EXPECT_EQ(loss.on_packet(104), 2u);
  EXPECT_EQ(loss.on_packet(120), 11u);
  EXPECT_EQ(loss.on_packet(90), 11u);
}

TEST(MediaCipher, EveryMethodRoundTripsAndXtsPadsWithHexDigits) {
  struct Case {
    uint32_t type;
    size_t plain_size;
    size_t sealed_size;
  };
  for (const Case& c : {Case{2, 20, 32}, Case{3, 20, 32}, Case{4, 20, 20}, Case{5, 20, 32},
                        Case{6, 32, 48}, Case{5, 0, 16}}) {
    SCOPED_TRACE(c.type);
    const MediaCipher cipher(c.type, "a key of the call");
    const Bytes plain(c.plain_size, 0x42);
    const auto sealed = cipher.encrypt(255, plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), c.sealed_size);
    EXPECT_EQ(cipher.decrypt(255, *sealed), plain);
    // Another seed gives another IV, except for ECB, which has none.
    if (c.type != 2 && !plain.empty()) {
      EXPECT_NE(cipher.decrypt(256, *sealed), plain);
    }
  }
}

// Checked against the bare cipher: the IV is the MD5 of the seed in hex, and the pad of 12 bytes
// is 12 times "b".
TEST(MediaCipher, XtsPadsWithTheHexDigitOfThePadLength) {
  const std::string key = "a key of the call";
  const auto sealed = MediaCipher(5, key).encrypt(255, Bytes(20, 'q'));
  ASSERT_TRUE(sealed);
  EncryptMethodTable table;
  ENCRYPT::iencryptMethod* bare = table.create_method(EncryptMethodTable::kAes128Xts);
  ASSERT_TRUE(bare && bare->set_key(byte_view(key)));
  bare->set_iv(Md5Digest(byte_view("ff")));
  Bytes padded;
  ASSERT_TRUE(bare->decrypt(*sealed, padded));
  Bytes expected(20, 'q');
  expected.insert(expected.end(), 12, 'b');
  EXPECT_EQ(padded, expected);

  // Noise from a wrong key ends in a pad character only by chance, and never gives the original.
  const auto guessed = MediaCipher(5, "another key").decrypt(255, *sealed);
  EXPECT_NE(guessed, Bytes(20, 'q'));
  EXPECT_FALSE(MediaCipher(5, key).decrypt(255, {}));
}

TEST(MediaCipher, UnknownMethodsFailAndShortInputIsRefused) {
  for (const uint32_t type : {0u, 1u, 7u})
    EXPECT_FALSE(MediaCipher(type, "k").encrypt(1, Bytes(8)));
  const MediaCipher cipher(4, "k");
  EXPECT_FALSE(seal(cipher, 1, MediaCiphers::kVideoClearBytes, Bytes(23)));
  EXPECT_FALSE(unseal(cipher, 1, MediaCiphers::kAudioClearBytes, Bytes(11)));
  const Bytes frame(100, 7);
  const auto sealed = seal(cipher, 9, MediaCiphers::kVideoClearBytes, frame);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 24, sealed->begin()));
  EXPECT_EQ(unseal(cipher, 9, MediaCiphers::kVideoClearBytes, *sealed), frame);
}

TEST(EncodeUsage, WeighsFrameRatesByTheirTimeAndAveragesEncodeTimes) {
  EXPECT_EQ(weighted_frame_rate({{0, 30}, {4000, 15}}, 5000), 27u);
  EXPECT_EQ(weighted_frame_rate({{4000, 15}}, 5000), 15u);
  EXPECT_FALSE(weighted_frame_rate({{5000, 30}, {5000 + 1, 15}}, 5000));
  EXPECT_FALSE(weighted_frame_rate({}, 5000));
  EXPECT_EQ(mean_encode_ms({10, 20, 31}), 20);
  EXPECT_FALSE(mean_encode_ms({}));
}

// The detector ignores its first checks while the encoder settles, and then finds 30 frames of
// 25 ms a second (75 %) too many.
// A period that has ended keeps its figures for the report until the estimator speaks again.
TEST(BweExtremes, APeriodBeginsAfreshWithTheFirstReportAfterItsStart) {
  BweExtremes bwe;
  bwe.fold({.net_delay_ms = 500, .threshold_ms = 1});
  bwe.start_period();
  EXPECT_EQ(bwe.net_delay_max_ms, 500);
  bwe.fold({.net_delay_ms = 40, .threshold_ms = 20});
  EXPECT_EQ(std::tuple(bwe.net_delay_max_ms, bwe.net_delay_min_ms, bwe.threshold_max_ms,
                       bwe.threshold_min_ms),
            std::tuple(40, 40, 20, 20));
  bwe.fold({.net_delay_ms = 90, .threshold_ms = 3});
  EXPECT_EQ(std::tuple(bwe.net_delay_max_ms, bwe.net_delay_min_ms, bwe.threshold_max_ms,
                       bwe.threshold_min_ms),
            std::tuple(90, 40, 20, 3));
}

TEST(EncodeUsage, AStreamThatTakesTooLongToEncodeIsToldToComeDown) {
  EncodeUsage usage;
  usage.add_stream(0x14);
  std::vector<EncodeUsage::Verdict> verdicts;
  for (int64_t pass = 1; pass <= 5; ++pass) {
    usage.on_frame_rate(0x14, 30, pass * 5000 - 4000);
    for (int frame = 0; frame < 30; ++frame) usage.on_frame(0x14, 25);
    for (const auto& verdict : usage.check(pass * 5000)) verdicts.push_back(verdict);
  }
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(verdicts.back().usage_percent, 75);
  EXPECT_EQ(verdicts.front().state, OveruseDetectorProcess::ADAPT_HOLD);
  EXPECT_EQ(verdicts.back().state, OveruseDetectorProcess::ADAPT_DOWN);
  // A stream without frames in a period is not judged.
  EXPECT_TRUE(usage.check(50'000).empty());
}

TEST(KeyFrameEverySecond, EachStreamForcesOneASecondWhileItIsNeeded) {
  KeyFrameEverySecond key_frames;
  // The first frame of a stream forces one at once; then a second must pass.
  EXPECT_TRUE(key_frames.due(4, 50'000, true));
  EXPECT_FALSE(key_frames.due(4, 50'999, true));
  EXPECT_TRUE(key_frames.due(1, 50'999, true));
  EXPECT_TRUE(key_frames.due(4, 51'000, true));
  // A check while not needed forces nothing and still counts as the stream's check.
  EXPECT_FALSE(key_frames.due(4, 52'000, false));
  EXPECT_FALSE(key_frames.due(4, 52'500, true));
  EXPECT_TRUE(key_frames.due(4, 53'000, true));
  // A clock that went back waits.
  EXPECT_FALSE(key_frames.due(4, 40'000, true));
}

TEST(KeyFrameEverySecond, KeepsOnlyTheStreamThatSendsEachLayer) {
  KeyFrameEverySecond key_frames;
  // Each relogin under a new server id numbers the two layers afresh.
  for (uint32_t round = 1; round <= 10; ++round) {
    const uint32_t svr_uid = round << 13;
    const int64_t now_ms = 50'000 + round * 2000;
    EXPECT_TRUE(key_frames.due(video_ssrc(svr_uid, 0, VideoSimulcastRes::kHigh), now_ms, true));
    EXPECT_TRUE(key_frames.due(video_ssrc(svr_uid, 0, VideoSimulcastRes::kLow), now_ms, true));
  }
  EXPECT_EQ(key_frames.streams_on_record(), 2u);
}

TEST(AudioRepair, EachGroupIsAnsweredByItsLastPacketOncePerMemberAndAGroupOfOneTwice) {
  const auto packets = [](std::initializer_list<uint8_t> marks) {
    std::vector<Bytes> out;
    for (const uint8_t mark : marks) out.push_back(Bytes{mark});
    return out;
  };
  struct Case {
    std::vector<uint32_t> answered;
    std::vector<Bytes> items;
    uint32_t window;
    std::optional<std::vector<Bytes>> expected;
  };
  const std::vector<Case> cases = {
      {{7}, packets({1}), 5, packets({1, 1})},
      {{1, 2}, packets({1, 2}), 0, packets({1, 1, 2, 2})},
      {{100, 101, 102, 110}, packets({1, 2, 3, 4}), 5, packets({3, 3, 3, 4, 4})},
      // A number below the group's first still belongs to it.
      {{10, 8, 20}, packets({1, 2, 3}), 3, packets({2, 2, 3, 3})},
      {{}, {}, 5, std::vector<Bytes>{}},
      // More numbers than packets: the packets go as they came.
      {{1, 2, 3}, packets({1}), 0, std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(group_audio_answers(test.answered, test.items, test.window), test.expected)
        << "first " << (test.answered.empty() ? 0 : test.answered.front());
  }
}

TEST(NackKeyFrameTimes, AStreamAsksAtOnceThenAtMostOncePerFirstRoundTripButNotMoreOftenThan650Ms) {
  NackKeyFrameTimes times;
  // A stream's first unsendable packet asks at once: it may be the only one for a long while.
  EXPECT_TRUE(times.due(4, 10'000, 400));
  EXPECT_FALSE(times.due(4, 10'650, 400));
  EXPECT_TRUE(times.due(4, 10'651, 400));
  // A longer first round trip is the limit.
  EXPECT_FALSE(times.due(4, 11'551, 900));
  EXPECT_TRUE(times.due(4, 11'552, 900));
  // Each stream on its own, and a cleared record starts over.
  EXPECT_TRUE(times.due(1, 11'552, 400));
  EXPECT_FALSE(times.due(1, 11'553, 400));
  times.clear();
  EXPECT_TRUE(times.due(4, 11'553, 400));
}

TEST(NackPassClock, APassRunsAtMostEvery20MsWhateverTheTimerDoes) {
  NackPassClock clock;
  EXPECT_TRUE(clock.start_pass(1'000));
  EXPECT_FALSE(clock.start_pass(1'015));
  EXPECT_TRUE(clock.start_pass(1'025));
  // A clock that goes back runs no pass until it is past the last one again.
  EXPECT_FALSE(clock.start_pass(900));
  EXPECT_FALSE(clock.start_pass(1'044));
  EXPECT_TRUE(clock.start_pass(1'045));
  clock.reset();
  EXPECT_TRUE(clock.start_pass(1'046));
}

// A member that publishes a high and a low stream, each with a packet missing on its way to us.
struct TwoStreamMember {
  static constexpr uint32_t kHighSsrc = 0x104;
  static constexpr uint32_t kLowSsrc = 0x101;

  TwoStreamMember() {
    for (const uint32_t ssrc : {kHighSsrc, kLowSsrc}) {
      member.add_video_stream(ssrc, [](uint32_t) {
        VideoStreamTransmissions stream;
        for (auto* slot : {&stream.regular, &stream.key}) {
          *slot = std::make_shared<VideoTransmission>(4, 5, MediaKind::kVideo,
                                                      TransmissionMode::kMediaSession, false);
          (*slot)->enable(true);
        }
        return stream;
      });
      VideoTransmission sender(1, 1, MediaKind::kVideo, TransmissionMode::kMediaSession, false);
      std::vector<Bytes> sent;
      sender.packet_output = [&](ByteView packet, const SendContext&) {
        sent.push_back(to_bytes(packet));
      };
      sender.enable(true);
      for (uint8_t i = 0; i < 3; ++i) {
        sender.send_video_packet(MediaKind::kVideo, {77, ssrc, true}, Bytes(20, i));
      }
      const auto receiver = member.video(ssrc, MediaKind::kVideo);
      receiver->unpack_video_packet(sent.at(0), MediaKind::kVideo, ssrc);
      receiver->unpack_video_packet(sent.at(2), MediaKind::kVideo, ssrc);
    }
    clock.advance_ms(51);
  }

  test::SimulatedClock clock;
  Member member{2, 54,
                std::make_shared<AudioTransmission>(4, 5, TransmissionMode::kMediaSession, false),
                MediaCiphers{}};
};

TEST(NackRequests, OnlyTheVideoStreamWeReceiveAndTheAudioAreAskedFor) {
  using Asked = std::tuple<uint32_t, MediaKind, std::vector<uint32_t>>;
  const auto asked = [](const std::vector<NackRequest>& requests) {
    std::vector<Asked> out;
    for (const NackRequest& request : requests) {
      EXPECT_TRUE(request.has_stream_ssrc && !request.has_client_id);
      out.emplace_back(request.ssrc, request.media_type, request.sequences);
    }
    return out;
  };
  const uint32_t low = TwoStreamMember::kLowSsrc;
  {
    // The high stream's loss stays unasked: we no longer receive it.
    TwoStreamMember sender;
    EXPECT_EQ(asked(nack_requests(sender.member, low, 0x200)),
              (std::vector<Asked>{{low, MediaKind::kVideo, {1}},
                                  {low, MediaKind::kKeyVideo, {}},
                                  {0x200, MediaKind::kAudio, {}}}));
  }
  {
    TwoStreamMember sender;
    EXPECT_EQ(asked(nack_requests(sender.member, std::nullopt, std::nullopt)),
              std::vector<Asked>{});
    // Nor does asking for nothing use up the stream's turn.
    EXPECT_EQ(asked(nack_requests(sender.member, TwoStreamMember::kHighSsrc, std::nullopt)),
              (std::vector<Asked>{{TwoStreamMember::kHighSsrc, MediaKind::kVideo, {1}},
                                  {TwoStreamMember::kHighSsrc, MediaKind::kKeyVideo, {}}}));
  }
}

using Withdrawn = std::vector<GroupRange>;

}  // namespace

void PrintTo(const GroupRange& group, std::ostream* out) {
  *out << '{' << group.first << ", " << group.last << '}';
}

namespace {

TEST(ProtectionGroups, ElevenGroupsAtMostAndTheOldestLeavesWithItsRepairsOnlyWhenTooOldToResend) {
  ProtectionGroups groups;
  int64_t now_ms = 1'000;
  for (uint32_t i = 0; i < ProtectionGroups::kMaxGroups; ++i) {
    EXPECT_EQ(groups.record({10 * i, 10 * i + 4}, i, now_ms += 20), Withdrawn{});
  }
  EXPECT_EQ(groups.size(), 11u);
  // Even a packet of a group on record makes the oldest leave while eleven are held. Its
  // packets may still be sent again, so what is missing of it is still asked for.
  EXPECT_EQ(groups.record({100, 104}, 11, now_ms), Withdrawn{});
  EXPECT_EQ(groups.size(), 10u);
  EXPECT_EQ(groups.frames_in({0, 4}), 0u);
  EXPECT_EQ(groups.frames_in({100, 104}), 2u);
  EXPECT_EQ(groups.record({110, 119}, 12, now_ms), Withdrawn{});
  EXPECT_EQ(groups.size(), 11u);
  // The next oldest, first seen at 1040, is just young enough to be sent again when it leaves;
  // the one that left before it, first seen at 1020, is not, and goes now.
  EXPECT_EQ(groups.record({110, 119}, 12, 1'040 + kVideoResendAgeMs), (Withdrawn{{0, 4}}));
  // It goes with the next packet that finds it too old.
  EXPECT_EQ(groups.record({120, 124}, 13, 1'061 + kVideoResendAgeMs), (Withdrawn{{10, 14}}));
  // The one after it, first seen at 1060, is too old as it leaves, and goes at once.
  EXPECT_EQ(groups.record({120, 124}, 13, 1'061 + kVideoResendAgeMs), (Withdrawn{{20, 24}}));
  EXPECT_EQ(groups.frames_in({110, 119}), 1u);
  EXPECT_LE(groups.size(), 11u);
}

// Eleven groups, {0, 4} to {100, 104}, the first seen at `first_ms` and each `step_ms` after.
ProtectionGroups full_record(int64_t first_ms, int64_t step_ms) {
  ProtectionGroups groups;
  for (uint32_t i = 0; i < ProtectionGroups::kMaxGroups; ++i) {
    groups.record({10 * i, 10 * i + 4}, i, first_ms + step_ms * i);
  }
  return groups;
}

TEST(ProtectionGroups, AGroupThatLeftYoungIsWithdrawnOnceItIsTooOldToResend) {
  ProtectionGroups groups = full_record(1'000, 10);
  // The groups first seen at 1000, 1010 and 1020 leave at 1200, while they may still be repaired.
  EXPECT_EQ(groups.record({110, 114}, 11, 1'200), Withdrawn{});
  EXPECT_EQ(groups.record({120, 124}, 12, 1'200), Withdrawn{});
  EXPECT_EQ(groups.record({100, 104}, 10, 1'200), Withdrawn{});
  EXPECT_EQ(groups.leaving(), 3u);
  EXPECT_EQ(groups.size(), 10u);
  // Packets of groups on record make none leave from now on, yet those that left go as they grow
  // too old, each once, oldest first, whichever packet comes next.
  EXPECT_EQ(groups.record({100, 104}, 10, 1'000 + kVideoResendAgeMs), Withdrawn{});
  EXPECT_EQ(groups.record({100, 104}, 10, 1'001 + kVideoResendAgeMs), (Withdrawn{{0, 4}}));
  EXPECT_EQ(groups.record({100, 104}, 10, 1'001 + kVideoResendAgeMs), Withdrawn{});
  EXPECT_EQ(groups.record({110, 114}, 11, 1'021 + kVideoResendAgeMs),
            (Withdrawn{{10, 14}, {20, 24}}));
  EXPECT_EQ(groups.leaving(), 0u);
  EXPECT_EQ(groups.size(), 10u);
}

TEST(ProtectionGroups, AFloodOfYoungGroupsKeepsAtMostItsLimitWaiting) {
  const int64_t now_ms = 5'000;
  ProtectionGroups groups = full_record(now_ms, 0);
  std::vector<Withdrawn> withdrawn;
  for (uint32_t i = 0; i <= ProtectionGroups::kMaxLeaving; ++i) {
    auto gone = groups.record({1'000 + 10 * i, 1'004 + 10 * i}, 20 + i, now_ms);
    if (!gone.empty()) withdrawn.push_back(std::move(gone));
  }
  // The one that has waited longest goes at once.
  EXPECT_EQ(withdrawn, (std::vector<Withdrawn>{{{0, 4}}}));
  EXPECT_EQ(groups.leaving(), ProtectionGroups::kMaxLeaving);
  EXPECT_EQ(groups.size(), ProtectionGroups::kMaxGroups);
}

// Frames 3 and 6 wait for fragments, key frames 4 and 5 are whole.
struct WaitingFrames {
  WaitingFrames() {
    const Bytes x = bytes_of("x");
    frames.regular.add({3, 0, 2, x, 30, 33}, 0);
    frames.regular.add({6, 0, 2, x, 60, 63}, 0);
    frames.key.add({4, 0, 1, x, 40, 44}, 0);
    frames.key.add({5, 0, 1, x, 50, 55}, 0);
  }
  Member::Frames frames;
};

TEST(KeyFrameIntake, AKeyFrameThatDoesNotDecryptSweepsNothing) {
  WaitingFrames waiting;
  Member::Frames& frames = waiting.frames;
  const FrameOpener unreadable = [](AssembledFrame&) { return std::nullopt; };
  EXPECT_FALSE(take_key_frame(frames, true, unreadable));
  EXPECT_EQ(frames.newest_key_frame_num, 0u);
  EXPECT_FALSE(frames.key_frame_received);
  EXPECT_EQ(frames.regular.size(), 2u);
  EXPECT_EQ(frames.key.size(), 1u);

  const FrameOpener readable = [](AssembledFrame& frame) { return std::move(frame.bytes); };
  const auto accepted = take_key_frame(frames, true, readable);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->frame.frame_num, 5u);
  EXPECT_EQ(accepted->readable, bytes_of("x"));
  EXPECT_EQ(accepted->withdrawals,
            (std::vector<NackWithdrawal>{{MediaKind::kVideo, 33}, {MediaKind::kKeyVideo, 55}}));
  EXPECT_EQ(frames.newest_key_frame_num, 5u);
  EXPECT_TRUE(frames.key_frame_received);
  EXPECT_EQ(frames.regular.size(), 1u);
  EXPECT_FALSE(take_key_frame(frames, true, readable));
}

TEST(KeyFrameIntake, WithoutRetransmissionAnAcceptedKeyFrameClearsEverything) {
  WaitingFrames waiting;
  const FrameOpener readable = [](AssembledFrame& frame) { return std::move(frame.bytes); };
  const auto accepted = take_key_frame(waiting.frames, false, readable);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->frame.frame_num, 4u);
  EXPECT_EQ(accepted->withdrawals,
            (std::vector<NackWithdrawal>{{MediaKind::kVideo, 33},
                                         {MediaKind::kKeyVideo, 44},
                                         {MediaKind::kVideo, kAllSequences},
                                         {MediaKind::kKeyVideo, kAllSequences}}));
  EXPECT_TRUE(waiting.frames.regular.empty() && waiting.frames.key.empty());
}

// A media packet as our transmissions keep it: a type byte, then its transport sequence number.
Bytes numbered_packet(uint32_t sequence) {
  Bytes packet(20, 0xAB);
  packet[0] = 1;
  std::memcpy(packet.data() + 1, &sequence, sizeof sequence);
  return packet;
}

TEST(RtxSendTimes, ReadsThePacketsThatARetransmissionCarries) {
  const auto tags = std::make_shared<PacketTsnAllocator>(100);
  RtxPacker packer(1, tags);
  packer.add_packets({7, 0x12, MediaKind::kKeyVideo, {numbered_packet(41), numbered_packet(42)}});
  packer.add_packets({7, 0, MediaKind::kAudio, {numbered_packet(9)}});
  std::vector<RetransmittedPacket> seen;
  RtxPacker reader(1, std::make_shared<PacketTsnAllocator>());
  const SUPER_HEADER header(Command::kRtx, 7, 1, 2);
  for (const PackedItem& item : packer.pack(true)) {
    const Bytes datagram = wire::make_datagram(header, TurnData(item.bytes));
    for (const auto& packet : RtxSendTimes::carried(datagram, reader, 7)) seen.push_back(packet);
    // Cut short, the same datagram gives nothing.
    EXPECT_TRUE(
        RtxSendTimes::carried(ByteView(datagram).first(datagram.size() - 30), reader, 7).empty());
  }
  std::ranges::sort(seen, {}, &RetransmittedPacket::sequence);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, MediaKind::kAudio);
  EXPECT_EQ(seen[0].sequence, 9u);
  EXPECT_EQ(seen[1].kind, MediaKind::kKeyVideo);
  EXPECT_EQ(seen[1].sequence, 41u);
  EXPECT_EQ(seen[2].sequence, 42u);

  // A NACK list and an empty body carry none.
  const auto nack = tags->alloc(TagType::kNack).bytes();
  Bytes body(nack.begin(), nack.end());
  body.resize(body.size() + 8);
  EXPECT_TRUE(
      RtxSendTimes::carried(wire::make_datagram(header, TurnData(body)), reader, 7).empty());
  EXPECT_TRUE(RtxSendTimes::carried(wire::make_datagram(header, TurnData()), reader, 7).empty());
}

TEST(PausedHighStream, TheLowStreamStandsInOnlyWhileTheHighOneIsPausedAndNobodyAskedForIt) {
  constexpr uint32_t kHighSsrc = 0x14, kLowSsrc = 0x11;
  using enum VideoSimulcastRes;
  PausedHighStream paused;
  EXPECT_EQ(paused.with_stand_in({kHighSsrc}), std::vector<uint32_t>{kHighSsrc});
  EXPECT_EQ(paused.report({kHighSsrc, kLowSsrc}, false),
            (std::vector<qal::VoVideoRemoteSubInfo>{{kHigh, false}, {kLow, false}}));

  paused.set(kLowSsrc, true);
  // A new list of receivers keeps the stand-in, also an empty one, and says why it is there.
  EXPECT_EQ(paused.with_stand_in({kHighSsrc}), (std::vector<uint32_t>{kHighSsrc, kLowSsrc}));
  EXPECT_EQ(paused.with_stand_in({}), std::vector<uint32_t>{kLowSsrc});
  EXPECT_EQ(paused.with_stand_in({kLowSsrc}), std::vector<uint32_t>{kLowSsrc});
  EXPECT_EQ(paused.report({kHighSsrc, kLowSsrc}, false),
            (std::vector<qal::VoVideoRemoteSubInfo>{{kHigh, false}, {kLow, true}}));
  EXPECT_EQ(paused.publish_state({kHighSsrc, kLowSsrc}, false),
            (PublishState{{kHigh, false}, {kLow, true}}));
  // Somebody who asked for the low stream itself gets it for its own sake.
  EXPECT_EQ(paused.report({kLowSsrc}, true),
            (std::vector<qal::VoVideoRemoteSubInfo>{{kLow, false}}));
  EXPECT_EQ(paused.publish_state({kLowSsrc}, true), (PublishState{{kLow, false}}));

  paused.set(kLowSsrc, false);
  EXPECT_EQ(paused.with_stand_in({}), std::vector<uint32_t>{});
  EXPECT_EQ(paused.publish_state({kLowSsrc}, false), (PublishState{{kLow, false}}));
}

TEST(StreamDumpFiles, EachStreamGetsItsEntriesLengthFirst) {
  const test::TempFolder folder;
  {
    StreamDumpFiles dumps(folder.path().string());
    dumps.write(VideoSimulcastRes::kLow, bytes_of("frame"));
    dumps.write(std::nullopt, bytes_of("au"));
    dumps.write(VideoSimulcastRes::kLow, bytes_of("x"));
  }
  const auto read = [&](const char* name) {
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    return to_bytes(byte_view(test::read_file(folder / name)));
  };
  const auto entry = [](std::string_view text) {
    const auto length = static_cast<uint32_t>(text.size());
    Bytes bytes(sizeof length);
    std::memcpy(bytes.data(), &length, sizeof length);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  };
  Bytes low = entry("frame");
  const Bytes x = entry("x");
  low.insert(low.end(), x.begin(), x.end());
  EXPECT_EQ(read("dump_video_low_stream.data"), low);
  EXPECT_EQ(read("dump_audio_stream.data"), entry("au"));
  EXPECT_TRUE(read("dump_video_high_stream.data").empty());
  // Off: nothing is written anywhere.
  StreamDumpFiles off("");
  off.write(std::nullopt, bytes_of("au"));
}

}  // namespace
}  // namespace plax
