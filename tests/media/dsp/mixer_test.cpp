/*
 * Checks the path of sound from several sources into one output: sample arithmetic, resampling and
 * the queues of AudioSourceMixer. The arithmetic is compared with exact values, and the resampler
 * by the pitch and level of a tone. For the queues, each pushed block is filled with its own
 * number, so the value pulled shows which blocks were kept, dropped or held back. Pulls come in
 * two kinds: padded ones return silence when there is no data, unpadded ones return nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "media/dsp/audio_source_mixer.h"
#include "support/media/test_audio.h"
#include "support/simulated_clock.h"

namespace plax::test {
namespace {

int mix(int a, int b) {
  Pcm sum{static_cast<int16_t>(a)};
  MixPcmWithGainRamp(sum, Pcm{static_cast<int16_t>(b)});
  return sum[0];
}

TEST(Pcm, MixingSaturatesAndNeverWraps) {
  // Samples of equal sign lose their product over 32768: 16384 + 16384 - 8192 = 24576. Opposite
  // signs simply add up.
  const std::tuple<int, int, int> cases[] = {{32767, 32767, 32767},    {16384, 16384, 24576},
                                             {-16384, -16384, -24576}, {32767, -32767, 0},
                                             {16384, -16384, 0},       {-32768, -32768, -32767}};
  for (const auto& [a, b, sum] : cases) EXPECT_EQ(mix(a, b), sum) << a << " + " << b;

  // A louder input must never lower the sum, apart from 1 for rounding. The range of 65535 is 255
  // * 257, so the steps land exactly on both ends.
  for (int a = -32768; a <= 32767; a += 257) {
    for (int b = -32768 + 257; b <= 32767; b += 257) {
      ASSERT_GE(mix(a, b), mix(a, b - 257) - 1) << a << " + " << b;
    }
  }
}

TEST(Pcm, OnlyDifferingGainsMakeARamp) {
  Pcm sum{0};
  // The gain rises by 2 / 4 = 0.5 a sample and stops at 1, so the fourth sample is 1000 and not
  // 1500. The sum grows to the length of the input.
  MixPcmWithGainRamp(sum, Pcm(4, 1000), 0, 2);
  EXPECT_EQ(sum, (Pcm{0, 500, 1000, 1000}));
  // Equal gains are not applied at all: -100 is added in full, and the samples beyond the input
  // stay.
  MixPcmWithGainRamp(sum, Pcm{-100}, 0.5f, 0.5f);
  EXPECT_EQ(sum, (Pcm{-100, 500, 1000, 1000}));
}

TEST(Pcm, AutomaticGainFollowsTheSmoothedLevelAndSaturates) {
  // The smoothing varies: 2150 after 1150 moves a tenth of the way, to 1250, while 9990 after 10
  // moves half way, to 5000.
  const struct {
    uint32_t level, previous, smoothed;
    int16_t thousand_becomes;
  } cases[] = {{8, 0, 4, 1000},          {100, 100, 100, 7071},  {55, 55, 55, 4035},
               {2150, 1150, 1250, 2000}, {9990, 10, 5000, 1000}, {20000, 20000, 20000, 500}};
  for (const auto& c : cases) {
    Pcm pcm{1000};
    EXPECT_EQ(ApplyAutoInputGain(pcm, c.level, c.previous), c.smoothed);
    EXPECT_EQ(pcm[0], c.thousand_becomes) << c.level;
  }
  Pcm loud{20000, -20000};
  // The gain of about 7.07 would give 141,420, so both samples end at the limits.
  ApplyAutoInputGain(loud, 100, 100);
  EXPECT_EQ(loud, (Pcm{32767, -32768}));
  EXPECT_EQ(CalcPcmRms(Pcm{1000, -1000}), 1000);
  EXPECT_EQ(CalcPcmRms({}), 0);
}

TEST(ResamplerPool, KeepsPitchAndLengthAcrossBlocks) {
  ResamplerPool pool;
  for (const auto& [from_hz, to_hz] : {std::pair(48000, 32000),
                                       {32000, 48000},
                                       {44100, 48000},
                                       {8000, 44100},
                                       {22050, 16000},
                                       {48000, 11025}}) {
    Tone tone(1000, from_hz);
    Samples out;
    for (int i = 0; i < 50; ++i) {
      // The same pool serves each block in turn, so a break between blocks would show up as a less
      // pure tone.
      const Pcm block = pool.Resample(tone.next_ms(10), from_hz, to_hz);
      ASSERT_EQ(std::ssize(block), to_hz / 100);
      append(out, block);
    }
    EXPECT_GT(tone_share(out, to_hz, 1000), 0.98) << from_hz << " to " << to_hz;
    EXPECT_NEAR(tone_amplitude(out, to_hz, 1000), 10000, 300);
  }
  // 10 ms at 44.1 kHz need 441 samples: 500 are enough, 440 are not. A rate of 99 Hz has no whole
  // sample in 10 ms.
  EXPECT_EQ(pool.Resample(Pcm(500), 44100, 48000).size(), 480u);
  EXPECT_EQ(pool.Resample(Pcm(7), 8000, 8000).size(), 7u);
  EXPECT_TRUE(pool.Resample(Pcm(440), 44100, 48000).empty());
  EXPECT_TRUE(pool.Resample(Pcm(500), 99, 48000).empty());
  EXPECT_TRUE(pool.Resample(Pcm(500), 8000, 0).empty());
}

// Blocks of 8 kHz whose samples all hold the block's number.
class Mixer : public testing::Test {
 protected:
  void push(int blocks, int source = 1) {
    for (; blocks > 0; --blocks) mixer.PushData(source, Pcm(80, ++number), 8000, 1);
  }
  // -1 for nothing.
  int pull(bool padded = false) {
    // The last sample identifies the block. Padded silence reads as 0, which no pushed block uses.
    const Pcm pcm = mixer.GetMixedData(1, 8000, padded);
    return pcm.empty() ? -1 : pcm.back();
  }

  AudioSourceMixer mixer;
  int16_t number = 0;
};

TEST_F(Mixer, SumsSourcesOfAnyFormatUnlessMasked) {
  Tone low(500, 22050, 4000), left(1500, 44100, 4000), right(2500, 44100), high(3500, 48000, 4000);
  const auto run = [&] {
    Samples out;
    for (int i = 0; i < 25; ++i) {
      mixer.PushData(1, low.next_ms(20), 22050, 1);
      mixer.PushData(2, interleave(left.next_ms(20), right.next_ms(20)), 44100, 2);
      mixer.PushData(257, high.next_ms(20), 48000, 1);
      // Two blocks of 320 samples match the 20 ms pushed, and 25 rounds of them make 16000.
      for (int j = 0; j < 2; ++j) append(out, mixer.GetMixedData(1, 32000, true));
    }
    EXPECT_EQ(out.size(), 16000u);
    std::vector<bool> heard;
    for (int hz : {500, 1500, 2500, 3500}) heard.push_back(tone_amplitude(out, 32000, hz) > 3000);
    return heard;
  };
  // Only the left channel of the stereo source is heard, so the 2500 Hz tone is missing.
  EXPECT_EQ(run(), (std::vector{true, true, false, true}));
  // 5 is binary 101. It silences source 1 but not source 2, nor 257, which shares the lowest bit.
  mixer.set_muted(5, true);
  EXPECT_EQ(run(), (std::vector{false, true, false, true}));
}

TEST_F(Mixer, UnpaddedPullsStartOnTwoBlocksAndOutlastBriefUnderruns) {
  push(1);
  EXPECT_EQ(pull(), -1);
  push(1);
  EXPECT_EQ(pull(), 1);
  EXPECT_EQ(pull(), 2);

  mixer.PushData(1, Pcm(40, 99), 8000, 1);
  // The 40 samples are half a block, too little to be pulled, and must not end up in front of
  // block 3 later.
  for (int i = 0; i < 21; ++i) EXPECT_EQ(pull(), -1);
  push(2);
  EXPECT_EQ(mixer.GetMixedData(1, 8000, false), Pcm(80, 3)) << "the stale rest is gone";
}

TEST_F(Mixer, PaddedPullsWaitForTheBaseDelay) {
  mixer.set_base_delay(30);
  push(30);
  EXPECT_EQ(pull(true), 0);
  // Thirty blocks do not yet satisfy a base delay of 30, but the thirty-first starts the output.
  push(1);
  for (int block = 1; block <= 31; ++block) EXPECT_EQ(pull(true), block);

  mixer.PushData(1, Pcm(40, 99), 8000, 1);
  EXPECT_EQ(pull(true), 0);
  push(5);
  EXPECT_EQ(pull(true), 0) << "an underrun restarts the wait";
}

TEST_F(Mixer, ABacklogLosesItsOlderHalfAndANewFormatAll) {
  push(21);
  EXPECT_EQ(pull(), 1);
  // Blocks 2 to 23 now make 22. The older 11 are dropped, so block 13 comes next.
  push(2);
  EXPECT_EQ(pull(), 13);
  // The blocks at 8 kHz are discarded, and a single new block is not enough to start.
  mixer.PushData(1, Pcm(160), 16000, 1);
  EXPECT_EQ(pull(), -1);

  // A rate of 25 Hz and a channel count of 0 are both ignored, or there would be something to
  // pull.
  mixer.PushData(2, Pcm(100, 1), 25, 1);
  mixer.PushData(3, Pcm(800, 1), 8000, 0);
  EXPECT_EQ(pull(), -1);
}

TEST_F(Mixer, PullsWhatHasElapsed) {
  SimulatedClock clock;
  // The first pull gives one block. After 35 ms come three with 5 ms left over, so 4 ms more give
  // none and another 1 ms gives one. A gap of 201 ms gives one block, not twenty.
  for (const auto& [step_ms, blocks] : {std::pair(0, 1u), {35, 3u}, {4, 0u}, {1, 1u}, {201, 1u}}) {
    clock.advance_ms(step_ms);
    EXPECT_EQ(mixer.GetMixedData(AudioSourceMixer::kElapsedBlocks, 8000, true).size(), blocks * 80);
  }
}

TEST_F(Mixer, PushesAndPullsAreAtomicAcrossThreads) {
  std::jthread producer([&](std::stop_token stop) {
    while (!stop.stop_requested()) mixer.PushData(1, Pcm(80, 7), 8000, 1);
  });
  // Only pulls that return data count. A block with any other value would mean that a push, a pull
  // or Clear had been seen half done.
  for (int pulled = 0; pulled < 200;) {
    const Pcm pcm = mixer.GetMixedData(1, 8000, false);
    if (pcm.empty()) continue;
    ASSERT_EQ(pcm, Pcm(80, 7));
    if (++pulled % 50 == 0) mixer.Clear();
  }
}

}  // namespace
}  // namespace plax::test
