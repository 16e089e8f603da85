/*
 * Feeds voice packets into the receiving side and checks the sound, level reports and statistics
 * that come out. `receive` numbers the packets and hands them over, while `pull` takes sound and
 * then moves the simulated clock, so time passes only by pulling. `talk` alternates the two in 20
 * ms steps; `pull` without it makes a gap in the speech. The last test bypasses the client and
 * drives receivers directly with random payloads.
 */
#include <gmock/gmock.h>

#include <random>

#include "audio_packets.h"
#include "engine/audio/qal_voip_client.h"
#include "support/media/test_voice.h"
#include "support/simulated_clock.h"

namespace plax {
namespace {

using namespace test;
using testing::Each;
using testing::ElementsAre;

class AudioReceiver : public testing::Test {
 protected:
  AudioReceiver() {
    client.OnMemberJoin(1);
    client.SetReceiveCallback(
        1, [this](const AcceptedAudio& audio) { levels.push_back(audio.level); });
  }

  // Refused packets use up an id too, so the ids of the accepted ones can have gaps.
  void receive(ByteView packet) { client.OnAudioRecv(1, {.packet = packet, .packet_id = ++id}); }
  // Into a buffer that is not silent beforehand.
  Pcm pull(int length_ms, bool play = true) {
    // 96 samples a millisecond is room for 48 kHz stereo; what `format` does not need is cut off
    // after the call. A sample left unwritten would show as 77.
    Pcm buffer(96 * length_ms, 77);
    EXPECT_TRUE(client.GetAudioRecData(1, buffer, length_ms, format, play));
    buffer.resize(format.sample_rate_hz / 1000 * format.channels * length_ms);
    clock.advance_ms(length_ms);
    return buffer;
  }
  void talk(int duration_ms, uint16_t level = 1000) {
    for (int ms = 0; ms < duration_ms; ms += 20) {
      receive(AudioPacket{.level = level}.bytes());
      pull(20);
    }
  }
  int stuck_ms() { return client.GetAudioStatInfo(1)->stuck_ms; }

  SimulatedClock clock;
  QALVoipClient client{false, JitterType::kWebrtc};
  uint32_t id = 0;
  std::vector<int> levels;
  AudioFrameInfo format;
};

TEST_F(AudioReceiver, DropsBadHeads) {
  receive(AudioPacket{.frame_type = QALVideoChatAudioHead::kEmptyFrame}.bytes());
  EXPECT_THAT(pull(10), Each(0));
  const Bytes good = AudioPacket{}.bytes();
  receive(good);

  for (const AudioPacket& bad : {AudioPacket{.frame_ms = 30},
                                 {.frame_type = 0},
                                 {.frame_type = 4},
                                 {.codec = static_cast<AudioCodecType>(1)},
                                 {.codec = static_cast<AudioCodecType>(6)},
                                 {.rate_hz = 32000},
                                 {.channels = 3}})
    receive(bad.bytes());
  for (size_t length = 0; length < 12; ++length) receive(ByteView(good).first(length));
  EXPECT_THAT(levels, ElementsAre(1000));

  Bytes unmeasured = good;
  // Byte 8 tells whether the head carries a measured level: with 0 there, 200 is reported instead
  // of the 1000 still in the last two bytes.
  unmeasured[8] = 0;
  receive(unmeasured);
  receive(AudioPacket{.frame_type = 3}.bytes());
  EXPECT_THAT(levels, ElementsAre(1000, 200, 0));
}

TEST_F(AudioReceiver, ServesAnyLengthThatFits) {
  for (int i = 0; i < 5; ++i) receive(AudioPacket{}.bytes());
  // The requests of 3, 15 and 2 ms are no multiples of 10, so the rest of a block must be kept
  // from one call to the next.
  pull(3);
  EXPECT_THAT(pull(15), Each(testing::Gt(4000)));
  EXPECT_FALSE(client.IsOutputMuted(1));
  pull(2);
  EXPECT_THAT(pull(20, false), Each(0));
  EXPECT_TRUE(client.IsOutputMuted(1));
  EXPECT_EQ(pull(9000).size(), 72000u);

  // One short of the 80 samples in 10 ms of 8 kHz mono. The third call below would fit, and fails
  // because member 2 never joined.
  Pcm small(79);
  EXPECT_FALSE(client.GetAudioRecData(1, small, 10, format, true));
  EXPECT_FALSE(client.GetAudioRecData(1, small, 0, format, true));
  EXPECT_FALSE(client.GetAudioRecData(2, small, 1, format, true));
}

TEST_F(AudioReceiver, PlaysSilenceWhenTheJitterBufferFails) {
  receive(AudioPacket{.payload_bytes = 2}.bytes());
  EXPECT_THAT(pull(10), Each(0));
}

TEST_F(AudioReceiver, ReportsHowLongSpeechWasStuck) {
  talk(1000);
  pull(300);
  talk(200);
  EXPECT_EQ(stuck_ms(), 0) << "still settling";

  talk(4000);
  pull(300);
  talk(400);
  // The gap shows at this read and is gone by the next, so the reads are part of the sequence.
  EXPECT_NEAR(stuck_ms(), 290, 30);
  pull(40);
  talk(400);
  EXPECT_EQ(stuck_ms(), 0) << "below the threshold";

  talk(400, 0);
  pull(300);
  talk(400, 0);
  EXPECT_EQ(stuck_ms(), 0) << "nothing was said";
  pull(2500);
  EXPECT_EQ(stuck_ms(), 2000);
  pull(4500);
  EXPECT_EQ(stuck_ms(), 0) << "muted";
}

TEST_F(AudioReceiver, ANewMemberDisplacesTheOldInATwoPartyCall) {
  talk(100);
  client.OnMemberJoin(2);
  EXPECT_FALSE(client.GetAudioStatInfo(1));
  EXPECT_TRUE(client.GetAudioStatInfo(2));
  // 100 ms of talk are five packets, still in the client's total after member 1 is gone.
  EXPECT_EQ(client.stream_statistics().packets_received, 5u);
  client.OnMemberLeave(2);
  EXPECT_FALSE(client.GetAudioStatInfo(2));
}

// Mostly for the sanitizers.
TEST_F(AudioReceiver, SurvivesRandomPayloadsBehindGoodHeads) {
  std::mt19937 random(5);
  for (const JitterType type : {JitterType::kWebrtc, JitterType::kPjsip, JitterType{9}}) {
    QALVoipAudioReceiver receiver(1, type, {});
    AudioPacket shape;
    Pcm block(960);
    for (uint32_t i = 0; i < 3000; ++i) {
      if (i % 40 == 0) {
        shape.rate_hz = std::array{8000, 16000, 48000}[random() % 3];
        shape.channels = 1 + random() % 2;
        shape.frame_ms = random() % 2 ? 20 : 60;
      }
      // Codecs 2 to 5, the values between the two that are refused as bad heads above.
      if (i % 8 == 0) shape.codec = static_cast<AudioCodecType>(2 + random() % 4);
      shape.payload_bytes = std::array<size_t, 6>{0, 2, 38, 50, random() % 500, 6000}[random() % 6];
      Bytes packet = shape.bytes();
      std::generate(packet.begin() + 12, packet.end(), std::ref(random));
      id += random() % 50 == 0 ? random() : 1;
      receiver.OnAudioRecv({.packet = packet, .packet_id = id, .frame_delay_hint = int(random())});
      // 0 to 4 blocks of 10 ms against packets of 20 or 60 ms let the buffer both run dry and fill
      // up.
      for (int pulls = random() % 5; pulls > 0; --pulls)
        ASSERT_TRUE(receiver.GetAudioRecData(block, 10, format, true));
    }
  }
}

}  // namespace
}  // namespace plax
