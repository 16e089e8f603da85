// The whole QoS layer over a simulated link with a round trip of 100 ms, under each controller.
#include <gmock/gmock.h>

#include "engine/qos/simulated_call.h"

namespace plax {
namespace {

using test::SimulatedCall;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Gt;
using ::testing::Lt;
using enum VideoSimulcastRes;

// The parameter picks the controller, true for BBR. The call does not exist until start() has run,
// so on_link() and encoder() must come after it.
class ClosedLoop : public ::testing::TestWithParam<bool> {
 protected:
  // A second start() in one test replaces the call, and with it everything the controller had
  // learned.
  void start(SimulatedCall::Options options = {}) {
    options.bbr = GetParam();
    call.emplace(options);
  }
  // The figures of ten seconds that begin `settle_s` after the link has changed.
  SimulatedCall::Figures on_link(int64_t kbps, int settle_s, double loss = 0) {
    call->link.capacity_kbps = kbps;
    call->link.loss = loss;
    call->run_s(settle_s);
    return call->run_s(10);
  }
  const SimulatedCall::VideoEncoder& encoder(VideoSimulcastRes layer = kHigh) {
    return call->encoders[layer];
  }

  std::optional<SimulatedCall> call;
};

TEST_P(ClosedLoop, EncoderFollowsTheCapacityInBothFeedbackFormats) {
  // The two peer versions select the two feedback formats.
  for (uint8_t peer_version : {54, 51}) {
    SCOPED_TRACE(int{peer_version});
    start({.peer_version = peer_version});
    EXPECT_THAT(on_link(2000, 15).video_kbps, AllOf(Gt(1000), Lt(1900)));
    EXPECT_EQ(encoder().setting.ratio, 1);

    const auto narrow = on_link(500, 15);
    EXPECT_THAT(narrow.video_kbps, AllOf(Gt(120), Lt(420)));
    EXPECT_LT(narrow.link_queue_ms, 100);
    EXPECT_LT(encoder().setting.ratio, 0.6);
    EXPECT_EQ(call->grade, NetGrade::kBad);

    // Climbing back takes longer than giving way, hence 45 s to settle here against 15 s for the
    // fall.
    EXPECT_GT(on_link(4000, 45).video_kbps, 2000);
    // The rate is compared with itself, so this line checks just the 25 fps and the ratio of 1.
    EXPECT_EQ(encoder().setting, (CodecSetting{encoder().setting.kbps, 25, 1}));
    EXPECT_EQ(call->grade, NetGrade::kGood);
  }
}

TEST_P(ClosedLoop, HoldsItsRateOnAGoodLinkForMinutes) {
  start();
  const double early_kbps = on_link(5000, 15).video_kbps;
  // The second window begins 150 s after the first one ended, which leaves time for a slow drift
  // in either direction to show.
  EXPECT_NEAR(on_link(5000, 150).video_kbps, early_kbps, 50);
}

TEST_P(ClosedLoop, VideoDoesNotPileUpWhenThereIsNoRoomForIt) {
  start();
  // The encoder must first be running at a high rate, or the fall to 60 kbps would have nothing to
  // pile up.
  on_link(3000, 20);
  EXPECT_LT(on_link(60, 20).video_kbps, 10);
}

// The drop first fills a queue of seconds, which has to be noticed and drained.
TEST_P(ClosedLoop, AudioKeepsItsShareWhenVideoStarves) {
  start({.streams = {{SimulatedCall::kHighSsrc, {640, 360, 15}}}});
  // At 100 kbps a queue this deep could hold back audio for seconds, so the low queue and the
  // share of audio that arrived show that it was drained.
  call->link.max_queue_ms = 5000;
  on_link(3000, 5);
  const auto weak = on_link(100, 20);
  EXPECT_LT(weak.link_queue_ms, 300);
  EXPECT_LT(weak.video_kbps, 5);
  EXPECT_GE(weak.audio_codec_kbps, 12);
  EXPECT_GT(weak.audio_arrived_share, 0.95);
  EXPECT_LT(call->qos.pacer_backlog().audio, 1000u);
  EXPECT_TRUE(encoder().paused || call->skipping_all_frames);
  EXPECT_EQ(call->grade, NetGrade::kNoVideo);

  EXPECT_GT(on_link(3000, 50).video_kbps, 550);
  EXPECT_EQ(call->audio_packet_ms, 20u);
}

TEST_P(ClosedLoop, HighStreamPausesAndResumes) {
  start({.streams = {{SimulatedCall::kHighSsrc, {1280, 720, 25}},
                     {SimulatedCall::kLowSsrc, {320, 180, 15}}}});
  EXPECT_GT(on_link(3000, 10).video_kbps, 1500);
  EXPECT_THAT(call->high_stream_stops, ElementsAre());

  EXPECT_EQ(on_link(300, 15).video_kbps, 0);
  EXPECT_THAT(call->high_stream_stops, ElementsAre(true));
  EXPECT_TRUE(call->qos.take_statistics().is_turn_off_bigstream);

  // This window ends 15 + 10 = 25 s after the link recovered, so the stream must still be stopped;
  // the next one runs well past 30 s.
  EXPECT_EQ(on_link(3000, 15).video_kbps, 0) << "not before 30 s of enough";
  EXPECT_GT(on_link(3000, 40).video_kbps, 1500);
  // The entries are the stop and then the resume, once each, so the stream did not flap in
  // between.
  EXPECT_THAT(call->high_stream_stops, ElementsAre(true, false));
  EXPECT_FALSE(encoder(kLow).paused);
  EXPECT_EQ(encoder(kLow).setting.kbps, 150u);
}

TEST_P(ClosedLoop, FecAndRedRiseWithLossAndFallAgain) {
  start();
  const auto clean = on_link(4000, 10);
  const auto light = on_link(4000, 5, 0.05);
  const auto heavy = on_link(4000, 5, 0.2);
  // The longer settling time is needed because a fall of the loss is followed more slowly than a
  // rise.
  const auto clean_again = on_link(4000, 30);
  EXPECT_EQ(clean.fec_percent, 0);
  EXPECT_THAT(light.fec_percent, AllOf(Gt(10), Lt(heavy.fec_percent - 10)));
  EXPECT_GT(heavy.fec_percent, 45);
  EXPECT_EQ(clean_again.fec_percent, 0);
  EXPECT_EQ(clean.audio_red_level, 0);
  EXPECT_LT(light.audio_red_level, heavy.audio_red_level);
  EXPECT_GT(heavy.audio_red_level, 1.8);
  EXPECT_EQ(clean_again.audio_red_level, 0);
}

TEST_P(ClosedLoop, AudioCallFollowsTheCapacity) {
  // Without streams the call is audio alone, so the capacity bears on the codec rate directly: 70
  // kbps has to push it below 50, and 1000 kbps has to bring back 64.
  start({.streams = {}});
  EXPECT_NEAR(on_link(1000, 10).audio_codec_kbps, 64, 1);
  const auto narrow = on_link(70, 30);
  EXPECT_LT(narrow.audio_codec_kbps, 50);
  EXPECT_NEAR(on_link(1000, 50).audio_codec_kbps, 64, 1);
}

TEST_P(ClosedLoop, SharpModeKeepsTheResolution) {
  start({.encode_mode = EncodeMode::kSharp});
  EXPECT_GT(on_link(4000, 10).video_kbps, 1000);
  EXPECT_LT(on_link(700, 30).video_kbps, 600);
  // The frame rate gives way in place of the size: the ratio stays 1 although the link has shrunk
  // from 4000 to 700 kbps.
  EXPECT_EQ(encoder().setting.ratio, 1);
  EXPECT_LT(encoder().setting.fps, 25);
}

INSTANTIATE_TEST_SUITE_P(Controllers, ClosedLoop, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Bbr" : "Gcc"; });

}  // namespace
}  // namespace plax
