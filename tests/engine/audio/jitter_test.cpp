// The two jitter buffers and their helpers, below the receiver.
#include <gmock/gmock.h>

#include "audio_packets.h"
#include "engine/audio/pjsip_jitter.h"
#include "engine/audio/webrtc_jitter_raw.h"

namespace plax {
namespace {

using namespace test;
using testing::ElementsAre;

// The head asks for 60 ms of stereo at 48 kHz, 60 * 48 * 2 = 5760 samples over both channels. Room
// for 4801 yields 4800, so no stereo pair is split.
TEST(JitterDecoder, ZeroFillsWithinItsCapacity) {
  AudioJitterDecoderImpl decoder;
  const Bytes empty_frame =
      AudioPacket{60, QALVideoChatAudioHead::kEmptyFrame, AudioCodecType::kOpus, 48000, 2}.bytes();
  Pcm out(6000, 1);
  EXPECT_EQ(decoder.Decode(empty_frame, std::span(out).first(4801)).samples, 4800u);
  EXPECT_EQ(std::ranges::count(out, 0), 4800);
  EXPECT_EQ(decoder.Decode(empty_frame, out).samples, 5760u);

  // With no decoder to conceal a loss, the last frame's length stands.
  const auto lost = decoder.Decode({}, out);
  EXPECT_EQ(lost.samples, 5760u);
  EXPECT_EQ(lost.origin, AudioJitterDecoder::Origin::kZeroFilled);
}

TEST(JitterDecoder, PacketDurationFollowsTheHead) {
  AudioJitterDecoderImpl decoder;
  Pcm out(960);
  const Bytes g722 =
      AudioPacket{.frame_ms = 60, .codec = AudioCodecType::kG722, .rate_hz = 16000}.bytes();
  decoder.Decode(g722, out);
  // The length follows each packet's own head: 60 ms are 960 samples at 16 kHz, and the iLBC
  // packet gets its 480 without having been decoded.
  EXPECT_EQ(decoder.PacketDuration(g722), 960);
  EXPECT_EQ(
      decoder.PacketDuration(AudioPacket{.frame_ms = 60, .codec = AudioCodecType::kIlbc}.bytes()),
      480);
  EXPECT_EQ(decoder.PacketDuration({}), 0);
}

// A step of 1000 from 5000 to 6000 passes, and 7001, which is 1001 past 6000, is refused. The
// retransmitted 9000 is let through. That 7021 is then decoded first shows that the packets held
// before the jump are gone.
TEST(WebrtcJitterRaw, RestartsWhenTimeTagsJump) {
  WebrtcJitterRaw jitter({.rate_hz = 8000});
  const Bytes packet = AudioPacket{}.bytes();
  uint32_t id = 0;
  const auto put = [&](uint32_t time_tag, bool retransmitted = false) {
    return jitter.PutPacket({.packet = packet, .packet_id = ++id, .retransmitted = retransmitted},
                            20, time_tag);
  };
  EXPECT_THAT((std::array{put(5000), put(6000), put(9000, true), put(7001), put(7021)}),
              ElementsAre(true, true, true, false, true));
  Pcm out;
  jitter.GetAudio(false, out);
  EXPECT_EQ(jitter.GetLastDecodedTimeTag(), 7021u);
}

// A rise is reported at once, a fall only after more than 5000 ms: not at 5000, but at 5001. An
// empty result means that there is no new value to set.
TEST(MinimumDelay, RisesAtOnceAndFallsSlowly) {
  MinimumDelay delay;
  EXPECT_EQ(delay.update(20, 0, 0), std::nullopt);
  EXPECT_EQ(delay.update(20, 7, 0), 100);
  EXPECT_EQ(delay.update(20, 1, 5000), std::nullopt);
  EXPECT_EQ(delay.update(20, 1, 5001), 20);
  // A changed extra delay skips that wait both ways: 120 at 5002, and 20 again one millisecond
  // later.
  delay.set_extra_delay(50);
  EXPECT_EQ(delay.update(20, 1, 5002), 120);
  delay.set_extra_delay(0);
  EXPECT_EQ(delay.update(20, 1, 5003), 20);
}

// Each step of a hold goes to 100 below the buffer target, 360 to 260 and, more than 5000 ms
// later, 260 to 160. At 30000 the result is 0 instead of a further step, and after that there is
// nothing to report.
TEST(MinimumDelay, HoldStepsDownAndEnds) {
  MinimumDelay delay;
  delay.set_buffer_target(360);
  delay.start_hold(0);
  EXPECT_EQ(delay.update(20, 0, 0), 260);
  delay.set_buffer_target(260);
  EXPECT_EQ(delay.update(20, 0, 5000), std::nullopt);
  EXPECT_EQ(delay.update(20, 0, 5001), 160);
  EXPECT_EQ(delay.update(20, 0, 30000), 0);
  EXPECT_EQ(delay.update(20, 0, 40000), std::nullopt);

  delay.set_buffer_target(100);
  delay.start_hold(40000);
  EXPECT_EQ(delay.update(20, 0, 40000), 0);
}

TEST(PjsipJitter, RefusesWhatItCannotHold) {
  PjsipJitter jitter({.rate_hz = 8000});
  const Bytes largest = AudioPacket{.payload_bytes = 1388}.bytes();
  EXPECT_TRUE(jitter.PutPacket({largest}, 20, 0));
  EXPECT_FALSE(jitter.PutPacket({AudioPacket{.payload_bytes = 1389}.bytes()}, 20, 0));
  EXPECT_FALSE(jitter.PutPacket({largest}, 5, 0));
  EXPECT_FALSE(jitter.PutPacket({largest}, 150, 0));
}

TEST(PjsipJitter, MutedPullUsesUpAFrame) {
  PjsipJitter jitter({.rate_hz = 8000});
  jitter.PutPacket({AudioPacket{}.bytes(), 1}, 20, 0);
  Pcm out;
  // If the frame stayed in the buffer, a muted pull would leave 20 ms of extra delay behind.
  jitter.GetAudio(true, out);
  EXPECT_EQ(out, Pcm(160));
  EXPECT_EQ(jitter.GetReceiveStats().current_buffer_ms, 0);
}

// The pjsip buffer also fills the words of the statistics record that NetEq leaves at 0.
TEST(PjsipJitter, ReportsItsOwnFrameCounts) {
  PjsipJitter jitter({.rate_hz = 8000}, 2);
  jitter.GetReceiveStats();  // The counts grow from here.
  Pcm out;
  const auto put = [&](uint32_t id) { jitter.PutPacket({AudioPacket{}.bytes(), id}, 20, 0); };
  put(1);
  jitter.GetAudio(false, out);  // buffering
  // The second frame meets the prefetch of 2, so the next pull plays frame 1 and leaves 2.
  put(2);
  jitter.GetAudio(false, out);
  put(4);
  for (int pull = 0; pull < 4; ++pull) jitter.GetAudio(false, out);  // 2, 3 missing, 4, empty
  const AudioRecvStatInfo::Network network = jitter.GetReceiveStats();
  const AudioRecvStatInfo::Expand expand = jitter.GetStats();
  EXPECT_EQ(network.prefetch_frames, 2);
  EXPECT_EQ(network.buffering_pulls, 1);
  EXPECT_EQ(network.empty_pulls, 1);
  EXPECT_EQ(network.packet_loss_rate, 1);  // the frames found missing
  EXPECT_EQ(network.fec_frames, 0);
  EXPECT_EQ(expand.concealed_frames, 2);  // in place of the missing frame and the empty pull
}

class FrameBuffer : public testing::Test {
 protected:
  // Negative, so that they cannot be taken for a frame id; 64 bits leave room for ids up to
  // UINT32_MAX.
  static constexpr int64_t kMissing = -1, kPrefetching = -2, kEmpty = -3;

  // Puts the frames, then pulls one and returns its id.
  int64_t step(std::initializer_list<uint32_t> ids = {}) {
    using Pull = FrameJitterBuffer::Pull;
    // The id travels in the arrival time, which is how step() can tell which frame came out.
    for (const uint32_t id : ids) buffer.put(id, {.arrival_ms = id});
    FrameJitterBuffer::Frame frame;
    const Pull pull = buffer.get(frame);
    if (pull == Pull::kNormal) return frame.arrival_ms;
    return pull == Pull::kMissing ? kMissing : pull == Pull::kEmpty ? kEmpty : kPrefetching;
  }

  FrameJitterBuffer buffer{20, 1};
};

// Frame 3 plays although 2 never came, and the old 1 and the second 4 are dropped. None of them
// makes the buffer pause to prefetch.
TEST_F(FrameBuffer, LossAndRepeatsAddNoDelay) {
  EXPECT_THAT((std::array{step({1}), step(), step({3, 1}), step({4, 4})}),
              ElementsAre(1, kEmpty, 3, 4));
}

// Frame 2 comes after 3 was played, so one pull is spent on prefetching and one more frame stays
// in hand. Late frame 6 does the same again. With two frames in reserve, 10 may arrive a step
// after 11 and still be played in order. The three expectations continue one stream.
TEST_F(FrameBuffer, LateFramesDeepenItUntilTheyAreInTime) {
  EXPECT_THAT((std::array{step({1}), step(), step({3}), step({2, 4}), step({5})}),
              ElementsAre(1, kEmpty, 3, kPrefetching, 4));
  EXPECT_THAT((std::array{step(), step({7}), step({6, 8}), step({9})}),
              ElementsAre(5, kMissing, kPrefetching, 7));
  EXPECT_THAT((std::array{step(), step({11}), step({10, 12})}), ElementsAre(8, 9, 10));
}

// Jumps forward and back, a step of 400 and the wrap to 0 all play in the same pull, with no frame
// reported missing.
TEST_F(FrameBuffer, FollowsAnIdJumpAtOnce) {
  EXPECT_THAT((std::array{step({1}), step({2'000'000'000}), step({5}), step({UINT32_MAX - 400}),
                          step({UINT32_MAX}), step({0})}),
              ElementsAre(1, 2'000'000'000, 5, UINT32_MAX - 400, UINT32_MAX, 0));
}

// Of 40 frames of 20 ms, 25 remain, which is 500 ms. The lone pull leaves 24. The loop then puts
// and pulls one frame 5000 times, so the drop to 22 means two frames shed in 100 seconds, without
// a pull that fails to return a frame.
TEST_F(FrameBuffer, KeepsHalfASecondAndShedsItSlowly) {
  uint32_t id = 0;
  while (id < 40) buffer.put(++id, {});
  EXPECT_EQ(buffer.size(), 25);
  step();
  for (int ms = 0; ms < 100000; ms += 20) ASSERT_GE(step({++id}), 0);
  EXPECT_EQ(buffer.size(), 22);
}

}  // namespace
}  // namespace plax
