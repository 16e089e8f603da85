/*
 * Pushes blocks of samples through the sender and inspects the finished packets, each a 12-byte
 * head and a payload. The sender collects samples until a frame is full, so one push may yield no
 * packet, one or many, and what is left over carries into the next push. Its result tells the
 * cases apart: -1 when nothing was sent, 0 when a frame could not be encoded, otherwise the level.
 */
#include <gmock/gmock.h>

#include "audio_packets.h"
#include "engine/audio/audio_sender.h"
#include "support/media/test_voice.h"

namespace plax {
namespace {

using namespace test;
using testing::ElementsAre;

class AudioSender : public testing::Test {
 protected:
  AudioSender() { sender.OnSetAudioQualityMode(AudioQualityMode::kAdaptive); }

  // A block at a level of 1234.
  int push(uint32_t length_ms, int64_t time_ms = 0, uint32_t rate_hz = 48000) {
    return sender.PacketSendBuffer(
        {.sample_rate_hz = rate_hz, .length_ms = length_ms, .timestamp_ms = time_ms},
        Pcm(length_ms * rate_hz / 1000, 1234),
        [this](ByteView packet) { packets.push_back(to_bytes(packet)); });
  }

  QALVoipAudioSender sender;
  std::vector<Bytes> packets;
};

TEST_F(AudioSender, WritesTheHeadAndTellsTheFirstObserver) {
  std::vector<std::pair<int, size_t>> observed;
  sender.SetEncodedFrameCallback([&](int ms, size_t bytes) { observed.emplace_back(ms, bytes); });
  // Must never run, as the first callback stays in place.
  sender.SetEncodedFrameCallback([](int, size_t) { FAIL(); });
  EXPECT_EQ(push(20, 0x01020304), 1234);
  ASSERT_EQ(packets.size(), 1u);
  // Numbers are little-endian: the time tag sits reversed in bytes 4 to 7, and the level 1234, or
  // 0x04D2, ends the head as D2 04.
  EXPECT_THAT(to_bytes(ByteView(packets[0]).first(12)),
              ElementsAre(0x13, 0x42, 0x13, 0x01, 4, 3, 2, 1, 0x01, 0x00, 0xD2, 0x04));
  EXPECT_THAT(observed, ElementsAre(std::pair(20, packets[0].size() - 12)));
}

TEST_F(AudioSender, CutsBlocksIntoFramesWithRisingTimeTags) {
  EXPECT_EQ(push(10, 90), -1);
  push(40, 100);
  push(10, 120);
  push(20, 5);
  std::vector<uint32_t> tags;
  for (const Bytes& packet : packets) tags.push_back(head_of(packet).timeTag);
  // 10 + 40 ms make two frames with 10 ms over, tagged 100 and 100 + 20. The third frame would
  // repeat 120 and the fourth would fall back to 5, so each takes the tag before it plus 1.
  EXPECT_THAT(tags, ElementsAre(100, 120, 121, 122));

  push(1000, 200);
  EXPECT_EQ(packets.size(), 54u);
}

TEST_F(AudioSender, RefusesBlocksAndFrameLengthsThatMakeNoSense) {
  EXPECT_EQ(sender.PacketSendBuffer({.sample_rate_hz = 48000, .length_ms = 20}, Pcm(959), {}), -1);
  EXPECT_EQ(sender.PacketSendBuffer({.channels = 0, .sample_rate_hz = 48000}, {}, {}), -1);
  EXPECT_EQ(push(20, 0, 0), -1);
  // The last value would overflow an int when multiplied by the samples in a millisecond.
  for (const int frame_ms : {0, -20, INT32_MAX}) {
    sender.OnSetAudioEncodeLength(frame_ms);
    EXPECT_EQ(push(20), -1);
  }
  EXPECT_TRUE(packets.empty());
}

TEST_F(AudioSender, SendsAFrameThatCannotBeEncodedAsOneZeroByte) {
  push(20);
  sender.OnSetAudioEncodeLength(30);
  EXPECT_EQ(push(30), 0);
  sender.OnSetAudioCodecType(static_cast<AudioCodecType>(7));
  EXPECT_EQ(push(30), 0);
  ASSERT_EQ(packets.size(), 3u);
  for (const Bytes& packet : std::span(packets).last(2)) {
    EXPECT_EQ(head_of(packet).frameType, QALVideoChatAudioHead::kEmptyFrame);
    EXPECT_EQ(packet.size(), 13u);
    EXPECT_EQ(packet.back(), 0);
  }
}

TEST_F(AudioSender, FixedRateCodecsKeepTheirFormat) {
  sender.OnSetAudioCodecType(AudioCodecType::kG711);
  sender.SetAudioPackLength(60);
  sender.SetAudioSampleRate(16000);
  push(20, 0, 8000);
  sender.OnSetAudioQualityMode(AudioQualityMode::kWideband);
  push(60, 0, 44100);
  ASSERT_EQ(packets.size(), 2u);
  // 160 bytes are 20 ms at 8 kHz, one byte a sample: the 60 ms set above have not taken hold in
  // adaptive mode. After the change of mode they have, with 480 bytes, yet the rate is still 8
  // kHz.
  EXPECT_EQ(packets[0].size(), 12u + 160);
  EXPECT_EQ(packets[1].size(), 12u + 480);
  EXPECT_EQ(head_of(packets[1]).sampleRate, 11u);
}

TEST_F(AudioSender, SmallBitratesAreKilobits) {
  const auto bitrate_after = [&](int setting) {
    sender.SetAudioBitrate(setting);
    size_t bytes = 0;
    sender.PacketSendBuffer({.sample_rate_hz = 48000, .length_ms = 1000},
                            melody_signal(48000, 1000),
                            [&](ByteView packet) { bytes += packet.size() - 12; });
    // One second of audio went in, so these bits are already bits per second, without the heads.
    return 8.0 * bytes;
  };
  EXPECT_NEAR(bitrate_after(64), 64000, 16000);
  EXPECT_NEAR(bitrate_after(24000), 24000, 6000);
}

}  // namespace
}  // namespace plax
