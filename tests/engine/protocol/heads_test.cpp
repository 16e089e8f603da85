#include <gtest/gtest.h>

#include "engine/protocol/audio_head.h"
#include "engine/protocol/packet_tag.h"
#include "engine/protocol/video_frame_head.h"
#include "support/hex.h"

namespace plax {
namespace {

using test::from_hex;

TEST(AudioHead, IsTwelveBytesAndReadsBack) {
  const Bytes bytes = PPN::serialize(QALVideoChatAudioHead(1, 2, 4, 3, 100, 0x1234, 1));
  ASSERT_EQ(bytes, from_hex("13421301 64000000 01003412"));

  PPN::Unpack unpack(bytes);
  QALVideoChatAudioHead head;
  ASSERT_EQ(head.unmarshal(unpack), 0);
  EXPECT_EQ(std::tie(head.frameSizeCode, head.frameType, head.codecType, head.sampleRate,
                     head.timeTag, head.audioLevel, head.channels),
            std::tuple(1u, 2u, 4u, 3u, 100u, 0x1234, 1));
  EXPECT_EQ(head.size(), 12u);
  for (size_t size = 0; size < bytes.size(); ++size) {
    PPN::Unpack cut(bytes.data(), size);
    EXPECT_EQ(head.unmarshal(cut), -1) << size;
  }
}

TEST(AudioHead, ForeignHeadsAreReadAndWrittenBackUnchanged) {
  const struct {
    const char* hex;
    uint32_t frame_ms;
    uint16_t level;
  } cases[] = {{"82210800 01000000", 30, 0},                    // The layout of old peers.
               {"d442a301 01000000 00003412 efbeadde", 40, 0},  // No level flag; an unknown word.
               {"13424300 01000000 01000900", 60, 9}};          // An unknown frame size.
  for (const auto& c : cases) {
    const Bytes bytes = from_hex(c.hex);
    PPN::Unpack unpack(bytes);
    QALVideoChatAudioHead head;
    ASSERT_EQ(head.unmarshal(unpack), 0) << c.hex;
    EXPECT_EQ(audio_frame_ms_by_code(head.frameSizeCode), c.frame_ms) << c.hex;
    EXPECT_EQ(head.audioLevel, c.level) << c.hex;
    EXPECT_EQ(head.channels, 1) << c.hex;
    EXPECT_EQ(head.size(), bytes.size()) << c.hex;
    EXPECT_EQ(PPN::serialize(head), bytes) << c.hex;
  }
}

TEST(AudioHead, CodesForSending) {
  EXPECT_EQ(AacIndexFromSampleRate(16000), 8u);
  EXPECT_EQ(AacIndexFromSampleRate(22050), 7u);
  EXPECT_EQ(AacIndexFromSampleRate(1), 15u);
  EXPECT_EQ(audio_frame_code_by_ms(60), 3u);
  EXPECT_EQ(audio_frame_code_by_ms(120), 13u);
  EXPECT_EQ(audio_frame_code_by_ms(25), 0u);
}

TEST(VideoFrameHead, LongForm) {
  const VideoFrameHead head{24, 5, 640, 360, 9, VideoFrameType::kKey, 3, true};
  Bytes frame = head.wrap(from_hex("aa"));
  EXPECT_EQ(frame, from_hex("18000000 0500000000000000 8002 6801 09 01 00 03 01000000 aa"));
  EXPECT_EQ(VideoFrameHead::parse(frame), head);
  EXPECT_FALSE(VideoFrameHead::parse(ByteView(frame).first(24)));
  EXPECT_FALSE(VideoFrameHead::parse(ByteView(frame).first(3)));
  frame[3] = 0x80;
  EXPECT_FALSE(VideoFrameHead::parse(frame));
}

TEST(VideoFrameHead, ShortFormTakesItsTypeFromThePayload) {
  VideoFrameHead head{20, 5, 640, 360};
  EXPECT_EQ(head.wrap_short(from_hex("aa")),
            from_hex("01000000 0500000000000000 80020000 68010000 aa"));
  for (const auto& [payload, type] : {std::pair{"00000001 41", VideoFrameType::kDelta},
                                      {"00000001 67", VideoFrameType::kKey},
                                      {"00000001", VideoFrameType::kUnknown}}) {
    head.frame_type = type;
    EXPECT_EQ(VideoFrameHead::parse_short(head.wrap_short(from_hex(payload))), head) << payload;
  }
  EXPECT_FALSE(VideoFrameHead::parse_short(head.wrap_short(from_hex("000001"))));
}

TEST(PacketTsnAllocator, NumbersEveryTagAndWraps) {
  PacketTsnAllocator allocator(0xFFFFFFFE);
  const auto first = allocator.alloc(TagType::kRtx, 2).bytes();
  EXPECT_EQ(to_bytes(first), from_hex("03 feffffff 02"));
  EXPECT_EQ(TsnTag::parse(first), (TsnTag{TagType::kRtx, 0xFFFFFFFE, 2}));
  EXPECT_FALSE(TsnTag::parse(ByteView(first).first(5)));

  allocator.alloc(TagType{200});
  allocator.count_received(TagType{200});
  EXPECT_EQ(allocator.alloc(TagType::kNack).tsn, 0u);
  EXPECT_EQ(allocator.sent(TagType::kRtx), 1u);
  EXPECT_EQ(allocator.received(TagType::kRtx), 0u);
}

}  // namespace
}  // namespace plax
