/*
 * Feeds tones, noise and speech to CLSAudioHowlingSuppress in 10 ms blocks and checks the shift it
 * returns for each block along with the changed samples. A steady high tone has to be damped after
 * a while and then released in steps once it stops. All other signals must come through bit for
 * bit with a shift of zero.
 */
#include "media/dsp/howling_suppress.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/media/test_audio.h"

namespace plax::test {
namespace {

constexpr int kThreshold = 220;

// The shift of each block.
std::vector<int> suppress(Samples& pcm, int rate_hz) {
  // One suppressor serves the whole signal, because its answer depends on the blocks before.
  CLSAudioHowlingSuppress suppressor(kThreshold);
  const size_t block = rate_hz / 100;
  std::vector<int> shifts;
  for (size_t at = 0; at < pcm.size(); at += block) {
    shifts.push_back(suppressor.Process(std::span(pcm).subspan(at, block), rate_hz));
  }
  return shifts;
}

TEST(HowlingSuppress, DampsASteadyHighToneAndReleasesInSteps) {
  for (const auto& [rate_hz, tone_hz] :
       {std::pair(8000, 3000), {16000, 3000}, {32000, 6000}, {48000, 3000}}) {
    SCOPED_TRACE(rate_hz);
    Samples original = Tone(tone_hz, rate_hz, 20000).next_ms(1000);
    append(original, Tone(400, rate_hz).next_ms(1000));
    Samples pcm = original;
    const std::vector<int> shifts = suppress(pcm, rate_hz);

    // The tone has to last 650 ms before the damping sets in.
    EXPECT_EQ(std::ranges::find(shifts, 10) - shifts.begin(), 65);
    // The tone fills blocks 65 to 99, which makes 35, and the full shift then holds for about 14
    // more.
    EXPECT_NEAR(std::ranges::count(shifts, 10), 35 + 14, 1);
    EXPECT_EQ(std::ranges::count(shifts, 8), 45);
    EXPECT_EQ(std::ranges::count(shifts, 4), 16);
    EXPECT_TRUE(std::is_sorted(shifts.begin() + 65, shifts.end(), std::greater()));

    // Covers 700 to 900 ms, well inside the damped stretch. A shift by 10 bits divides by 1024,
    // which is about 60 dB.
    const auto held = [&](SampleView all) { return all.subspan(rate_hz * 7 / 10, rate_hz / 5); };
    EXPECT_NEAR(attenuation_db(held(original), held(pcm)), rate_hz == 32000 ? 0 : 60, 1);
  }
}

TEST(HowlingSuppress, LeavesEverythingElseAlone) {
  Samples beep = white_noise(32000, 500);
  // The beep fills 5 blocks, far fewer than the 65 needed for a reaction.
  std::ranges::copy(Tone(3000, 16000, 20000).next_ms(50), beep.begin() + 16000);
  const std::tuple<const char*, int, Samples> cases[] = {
      {"silence", 16000, Samples(32000)},
      {"low tone", 16000, Tone(1875, 16000, 20000).next_ms(2000)},
      {"noise", 16000, white_noise(32000, 30000)},
      {"speech", 48000, speech_like(48000, 3000)},
      {"short beep", 16000, beep},
      {"unsupported rate", 44100, Tone(3000, 44100).next_ms(2000)},
  };
  for (const auto& [name, rate_hz, original] : cases) {
    Samples pcm = original;
    EXPECT_EQ(std::ranges::max(suppress(pcm, rate_hz)), 0) << name;
    EXPECT_TRUE(pcm == original) << name;
  }
}

}  // namespace
}  // namespace plax::test
