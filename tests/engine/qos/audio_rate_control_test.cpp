/*
 * Steers the audio rate, redundancy, sample rate and packet length from a target, a loss and a
 * round trip, one simulated second at a time. The fixture collects what the controller announces
 * through the notices, so a test can compare the order of the changes and not just where they end.
 * AudioFecControl and SmoothedRtt are then driven directly, with their state carried from one call
 * to the next.
 */
#include "engine/qos/audio_rate_control.h"

#include <gmock/gmock.h>

#include "engine/qos/round_trips.h"

namespace plax {
namespace {

using ::testing::ElementsAre;

constexpr RateSettings kSettings{.audio_max_kbps = 32, .audio_min_kbps = 15};

class AudioRate : public ::testing::Test {
 protected:
  AudioRate() { audio.configure(); }

  // An announcement reaches the vectors only when the batch that was taken is run, so each step
  // ends by running it.
  void step(uint32_t target_kbps, float loss, int times = 1) {
    for (; times > 0; --times) {
      audio.set_target(target_kbps);
      audio.update_audio_rate(loss, 800, now_ms += 1000);
      audio.adapt_packet_length(false, now_ms);
      for (const auto& notice : notices.take()) notice();
    }
  }

  std::vector<uint32_t> rates, sample_rates, lengths;
  CallConditions call;
  OwnTransmissions transmissions;
  QosNotices notices{{.audio_sample_rate = [this](uint32_t hz) { sample_rates.push_back(hz); },
                      .audio_packet_length = [this](uint32_t ms) { lengths.push_back(ms); },
                      .audio_codec_rate = [this](uint32_t kbps) { rates.push_back(kbps); }}};
  AudioRateControl audio{kSettings, call, transmissions, notices};
  int64_t now_ms = 1;
};

TEST_F(AudioRate, RisesInStepsAndFallsAtOnce) {
  step(20, 0);
  // The rate climbs by at most 5 a step: five steps lead from 20 to 42, and the sixth has nothing
  // new to announce.
  step(42, 0, 6);
  step(15, 0);
  EXPECT_THAT(rates, ElementsAre(20, 25, 30, 35, 40, 42, 15));
}

TEST_F(AudioRate, CopiesFollowALossJumpAtOnceIfTheTargetPaysForThem) {
  step(320, 2);
  EXPECT_EQ(audio.red_level(), 0);
  step(320, 40);
  EXPECT_EQ(audio.red_level(), 4);
  // The loss is unchanged, but 40 kbps cannot carry level 4; the codec is left with 13, which is
  // 40 / 3 rounded down.
  step(40, 40);
  EXPECT_EQ(audio.red_level(), 2);
  EXPECT_EQ(audio.codec_kbps(), 13u);
  step(320, 0);
  EXPECT_EQ(audio.red_level(), 3) << "a fall of the loss is believed slowly";
}

TEST_F(AudioRate, FormatGivesWayAfterHalfAMinuteAndComesBack) {
  // The first step runs at 1001 ms and the 31st at 31001 ms, exactly 30 s later, which is not yet
  // long enough; the 32nd tips it.
  step(14, 0, 31);
  EXPECT_THAT(sample_rates, ElementsAre());
  step(14, 0);
  EXPECT_THAT(sample_rates, ElementsAre(16'000));
  step(64, 0, 40);
  EXPECT_THAT(sample_rates, ElementsAre(16'000, 48'000));
  EXPECT_THAT(lengths, ElementsAre(60, 20));
}

TEST_F(AudioRate, KeepsAFixedShareUnderGccWhenAskedTo) {
  call.bbr_mode = false;
  step(12, 0);
  EXPECT_THAT(rates, ElementsAre(51));
}

TEST_F(AudioRate, AudioOnlyTargetMovesInSteps) {
  step(320, 5);
  ASSERT_EQ(audio.red_level(), 1);
  for (auto [send_kbps, target_kbps] : {std::pair{80u, 40u}, {0, 12}, {62, 34}, {900, 320}}) {
    audio.set_target_for_audio_only(send_kbps);
    EXPECT_EQ(audio.target_kbps(), target_kbps) << send_kbps;
  }
}

TEST(AudioFecControl, PresetFollowsLossAndRateFollowsTheRoundTrip) {
  AudioFecControl control(kSettings);
  uint32_t kbps = 30;
  // The rate decided by one report is the input of the next, so the order of the reports matters.
  // A 0 in the result means no new preset, or nothing to tell the encoder.
  const auto report = [&](uint32_t loss, int32_t rtt_ms) {
    const auto decision =
        control.audio_sendrate_change_callback(loss, 8 * rtt_ms, kbps, std::nullopt, false);
    kbps = decision.codec_kbps;
    return std::pair(decision.preset.value_or(0), decision.tell_encoder ? kbps : 0);
  };
  using Step = std::pair<int, uint32_t>;
  EXPECT_EQ(report(30, 100), Step(2, 0));
  EXPECT_EQ(report(30, 100), Step(3, 0));
  EXPECT_EQ(report(30, 100), Step(0, 15));
  EXPECT_EQ(report(0, 100), Step(0, 0));
  EXPECT_EQ(report(0, 0), Step(0, 0));
  EXPECT_EQ(report(0, 100), Step(2, 16));
  EXPECT_EQ(report(0, 600), Step(0, 15)) << "takes the raise back";
}

TEST(SmoothedRtt, EachPeriodStartsFromTheOneBefore) {
  SmoothedRtt rtt;
  rtt.update(100);
  rtt.mark_stale();
  EXPECT_EQ(rtt.x8(), -1);
  EXPECT_EQ(rtt.last_x8(), 800);
  rtt.update(20);
  EXPECT_EQ(rtt.x8(), 720);
  rtt.mark_stale();
  // The start is the 20 of the period before, and a report of 0 counts as 1: 7 * 20 + 1 = 141,
  // just as 7 * 100 + 20 gave 720.
  rtt.update(0);
  EXPECT_EQ(rtt.x8(), 141);
}

}  // namespace
}  // namespace plax
