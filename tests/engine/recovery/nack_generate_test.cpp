/*
 * Checks which missing packets a receiver asks for, when it repeats a request and when it gives
 * up, and how the measured waits become a jitter delay. Generator wraps NackGenerate with a clock
 * of its own: arrive reports a packet at the current time, and ask_after first moves the time on
 * and then collects the requests. Both calls change state, since a number just asked for is held
 * back for a while, so the order of the steps in a test matters. The last two tests drive
 * AudioGapTimer and ArqJitterEstimator without a generator.
 */
#include "engine/recovery/nack_generate.h"

#include <gmock/gmock.h>

#include "fixtures.h"

namespace plax::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct Generator : NackGenerate {
  explicit Generator(MediaKind media, TransmissionMode mode = kSession)
      : NackGenerate(mode), kind(media) {
    enable(true);
  }
  // Makes the packet a group of its own, so no wait for the rest of a group delays the requests.
  // The result is true only if the packet had been asked for: below, 12 fills a gap unasked and
  // gives false, 13 gives true.
  bool arrive(uint32_t tsn) { return insert_packet({tsn, tsn, tsn, tsn}, kind, now); }
  std::vector<uint32_t> ask_after(int64_t ms) { return get_nack_list(kind, now += ms); }

  MediaKind kind;
  int64_t now = 10'000;
};

TEST(NackGenerate, AsksForGapsAndRepeatsByTheRoundTrip) {
  for (const MediaKind kind : {kAudio, kVideo, MediaKind::kKeyVideo}) {
    Generator generator(kind);
    generator.set_rtt(400);
    for (const uint32_t tsn : {10, 11, 15}) generator.arrive(tsn);
    EXPECT_FALSE(generator.arrive(12));
    EXPECT_THAT(generator.ask_after(0), ElementsAre(13, 14));
    // The repeat comes well before a full round trip: after 101 ms at a round trip of 400, and
    // after 31 ms at 80.
    EXPECT_THAT(generator.ask_after(100), IsEmpty());
    EXPECT_TRUE(generator.arrive(13));
    EXPECT_THAT(generator.ask_after(1), ElementsAre(14));
    generator.set_rtt(80);
    EXPECT_THAT(generator.ask_after(30), IsEmpty());
    EXPECT_THAT(generator.ask_after(1), ElementsAre(14));
  }
}

TEST(NackGenerate, JumpsAndOverflowsLeaveTheListEmpty) {
  for (const MediaKind kind : {kAudio, kVideo}) {
    Generator generator(kind);
    // The step from 100 to 300 is too wide to ask for and also clears 96 to 99, which were already
    // listed.
    for (const uint32_t tsn : {95, 100, 300}) generator.arrive(tsn);
    EXPECT_TRUE(generator.empty());
    // Steps of 199 are still accepted and list 198 numbers each, 990 in all. A request takes the
    // oldest 51, 301 to 351, so the next starts at 352. The sixth step would make 1188, and the
    // list is emptied instead.
    for (uint32_t i = 1; i <= 5; ++i) generator.arrive(300 + i * 199);
    const auto batch = generator.ask_after(0);
    ASSERT_EQ(batch.size(), 51U);
    EXPECT_EQ(batch.front(), 301U);
    EXPECT_EQ(generator.ask_after(0).front(), 352U);
    generator.arrive(300 + 6 * 199);
    EXPECT_TRUE(generator.empty());
  }
}

TEST(NackGenerate, GivesTheNewestGroupTimeToArrive) {
  Generator generator(kVideo);
  generator.insert_packet({0, 0, 0, 3}, kVideo, generator.now);
  // The wait runs from the latest packet of the group: 50 ms after this one, 90 after the first,
  // nothing is asked for yet.
  generator.insert_packet({1, 1, 0, 3}, kVideo, generator.now += 40);
  EXPECT_THAT(generator.ask_after(50), IsEmpty());
  EXPECT_THAT(generator.ask_after(1), ElementsAre(2, 3));
  generator.insert_packet({5, 5, 4, 6}, kVideo, generator.now);
  // A packet of group 7 to 9 ends the grace of group 4 to 6, so 4 and 6 are due at once, while 8
  // and 9 still wait.
  generator.insert_packet({7, 6, 7, 9}, kVideo, generator.now);
  EXPECT_THAT(generator.ask_after(0), ElementsAre(4, 6));
}

TEST(NackGenerate, VideoIsGivenUpAfterASecondExceptLive) {
  for (const TransmissionMode mode : {kSession, kLive}) {
    Generator generator(kVideo, mode);
    for (const uint32_t tsn : {1, 4}) generator.arrive(tsn);
    generator.ask_after(0);
    EXPECT_EQ(generator.ask_after(960).size(), 2U);
    // At 1000 ms a session stops asking but keeps the entries, so remove_until(2) still finds one
    // to count as given up.
    EXPECT_EQ(generator.ask_after(40).size(), mode == kLive ? 2U : 0U);
    generator.remove_until(2, kVideo);
    EXPECT_EQ(generator.stat().video.given_up, 1U);
    generator.reset();
    EXPECT_TRUE(generator.empty());
  }
}

TEST(NackGenerate, AudioIsGivenUpByAgeAndPurgedLater) {
  Generator generator(kAudio);
  // From here a gap is first asked for after more than 70 ms instead of at once.
  generator.on_fec_audio(std::nullopt);
  for (const uint32_t tsn : {1, 3}) generator.arrive(tsn);
  EXPECT_THAT(generator.ask_after(70), IsEmpty());
  EXPECT_THAT(generator.ask_after(1), ElementsAre(2));
  // Neither call removes the audio entry: 2 is still asked for below.
  generator.remove_until(9, kAudio);
  generator.reset();
  // Arrivals follow 649 and 650 ms after the gap opened. The number is still asked for after the
  // first and not after the second, but stays listed until the arrival at 2000 ms purges it.
  generator.now += 578;
  generator.arrive(4);
  EXPECT_THAT(generator.ask_after(0), ElementsAre(2));
  generator.now += 1;
  generator.arrive(5);
  EXPECT_THAT(generator.ask_after(100), IsEmpty());
  EXPECT_FALSE(generator.empty());
  generator.now += 1250;
  generator.arrive(6);
  EXPECT_TRUE(generator.empty());
  EXPECT_EQ(generator.stat().audio.given_up, 1U);
}

// With a played position to consult, age does not decide: packet 4 is still asked for after a
// second, although the test above gives up sooner.
TEST(NackGenerate, AudioIsGivenUpOnceItHasBeenPlayedPast) {
  Generator generator(kAudio);
  uint64_t played = 0;
  generator.set_peer_id(42);
  generator.set_played_position_query([&](uint64_t peer) { return peer == 42 ? played : 0; });
  for (const uint32_t tsn : {1, 3, 5}) {
    generator.arrive(tsn);
    generator.add_audio_seq(tsn, 100 + tsn, generator.now);
  }
  EXPECT_THAT(generator.ask_after(0), ElementsAre(2, 4));
  // Audio sequence 103 belongs to packet 3, so the gap at 2 has been passed and the one at 4 has
  // not.
  played = 103;
  generator.now += 1000;
  generator.arrive(6);
  EXPECT_THAT(generator.ask_after(0), ElementsAre(4));
}

TEST(NackGenerate, FeedsTheEstimator) {
  Generator generator(kVideo);
  std::vector<int64_t> delays;
  auto estimator = std::make_shared<ArqJitterEstimator>(ArqJitterEstimator::Mode::kVideo);
  estimator->set_callback([&](uint64_t, int64_t delay_ms) { delays.push_back(delay_ms); }, 1);
  generator.set_arq_estimator(estimator);
  for (const uint32_t tsn : {1, 3}) generator.arrive(tsn);
  generator.ask_after(10);
  // Packet 2 arrives 10 + 110 = 120 ms after its gap was noticed. The estimator reports only when
  // an interval of 500 ms ends, which the arrival of packet 4 brings about.
  generator.now += 110;
  generator.arrive(2);
  generator.now += 400;
  generator.arrive(4);
  EXPECT_THAT(delays, ElementsAre(120));
  EXPECT_EQ(generator.stat().video.max_arq_delay_ms, 120U);
  EXPECT_EQ(generator.stat().video.max_first_nack_wait_ms, 10U);
}

// In a meeting the other member's own round trip is added for the audio wait only: requests still
// repeat by the round trip to the relay.
TEST(NackGenerate, AddsTheMembersRoundTripToTheAudioWaitOnly) {
  const struct {
    uint16_t extra_ms;
    int64_t expected_delay_ms;
  } cases[] = {{0, 82}, {200, 151}};  // Twice the smoothed round trip (41 at 50 ms) caps it.
  for (const auto& [extra_ms, expected_delay_ms] : cases) {
    Generator generator(kAudio);
    auto estimator = std::make_shared<ArqJitterEstimator>(ArqJitterEstimator::Mode::kAudio);
    estimator->set_callback([](uint64_t, int64_t) {}, 1);
    generator.set_arq_estimator(estimator);
    generator.set_extra_delay(extra_ms);
    generator.set_rtt(50);
    uint32_t tsn = 1;
    // Evenly spaced arrivals for almost two seconds come before the loss.
    for (; tsn < 100; ++tsn, generator.now += 20) generator.arrive(tsn);
    generator.arrive(101);
    EXPECT_THAT(generator.ask_after(0), ElementsAre(100));
    EXPECT_THAT(generator.ask_after(30), IsEmpty());
    EXPECT_THAT(generator.ask_after(1), ElementsAre(100));
    // Packet 100 arrives 0 + 30 + 1 + 120 = 151 ms after the gap opened. With the extra 200 ms the
    // cap lies above that and the full wait counts; without it the cap of 82 applies.
    generator.now += 120;
    EXPECT_TRUE(generator.arrive(100));
    for (tsn = 102; tsn < 140; ++tsn, generator.now += 20) generator.arrive(tsn);
    EXPECT_EQ(estimator->get_delay(), expected_delay_ms) << extra_ms;
  }
}

TEST(AudioGapTimer, TimesOnlyTheNewestOfAHugeGap) {
  AudioGapTimer timer;
  timer.on_sequence(1, 0);
  timer.on_sequence(4'000'000'000, 100);
  // Exactly 500 below the newest number is still timed, from when the gap opened at 100. One
  // number lower is not, and reads as 0.
  timer.on_sequence(3'999'999'500, 130);
  EXPECT_EQ(timer.last_delay_ms(), 30);
  timer.on_sequence(3'999'999'499, 140);
  EXPECT_EQ(timer.last_delay_ms(), 0);
}

TEST(ArqJitterEstimator, FollowsPeaksWithinItsCaps) {
  using enum ArqJitterEstimator::Mode;
  // In this test kAudio and kVideo name the estimator's modes and hide the MediaKind constants of
  // the fixtures. The audio cases are capped by twice the smoothed round trip and at most 250; the
  // video cases have a round trip of 0 and are not capped by it. In the last case ten intervals of
  // 5 have pushed the 900 out.
  const struct {
    ArqJitterEstimator::Mode mode;
    uint16_t rtt_ms;
    std::vector<int64_t> maxima;
    int64_t expected_ms;
  } cases[] = {
      {kAudio, 1000, {0, 0, 120}, 120},
      {kAudio, 1000, {150, 0}, 148},
      {kAudio, 510, {120}, 100},  // One step takes the smoothed round trip to 50.
      {kAudio, 5000, {900}, 250},
      {kAudio, 0, {120}, 0},
      {kVideo, 0, {301, 0}, 270},  // A deviation of 150.
      {kVideo, 0, {303, 0}, 287},
      {kVideo, 0, {101, 0}, 70},
      {kVideo, 0, {900, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 5},
  };
  for (const auto& [mode, rtt_ms, maxima, expected_ms] : cases) {
    ArqJitterEstimator estimator(mode);
    size_t calls = 0;
    estimator.set_callback([&](uint64_t, int64_t) { ++calls; }, 1);
    estimator.add_rtt(rtt_ms);
    int64_t now = 1000;
    estimator.update(now);
    for (const int64_t maximum : maxima) {
      estimator.add_sample(now, maximum);
      // Only the largest sample of an interval counts, so the smaller ones must change nothing.
      estimator.add_sample(now, maximum / 2);
      estimator.add_sample(now + 1, 0);
      // After 499 ms the interval is still open. The next update closes it, which gives one
      // callback per maximum.
      estimator.update(now + 499);
      estimator.update(now += 500);
    }
    EXPECT_EQ(calls, maxima.size());
    EXPECT_EQ(estimator.get_delay(), expected_ms) << testing::PrintToString(maxima);
  }
}

}  // namespace
}  // namespace plax::test
