// The declarations are ours, so each is checked against what the installed library does.
#include "media/dsp/spl/spl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace plax::spl {
namespace {

using testing::ElementsAre;

// A sine of amplitude 10000 from phase zero: it fits in 16 bits without clipping, and a peak can
// be compared with 10000.
std::vector<int16_t> tone(double hz, int rate_hz, size_t length) {
  std::vector<int16_t> samples(length);
  for (size_t i = 0; i < length; ++i)
    samples[i] = static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * hz * i / rate_hz));
  return samples;
}

TEST(Spl, Scalars) {
  // The result is how far the value can be shifted left before its sign changes: 1 by 30 places,
  // 32767 by 16, INT32_MIN not at all. Zero gives 0.
  EXPECT_THAT((std::array{norm_shift(0), norm_shift(1), norm_shift(-1), norm_shift(32767),
                          norm_shift(INT32_MAX), norm_shift(INT32_MIN)}),
              ElementsAre(0, 30, 31, 16, 0, 0));
  // One less than the square of 1000, so rounding down must give 999. The other root is
  // approximate and gets a tolerance.
  EXPECT_EQ(WebRtcSpl_SqrtFloor(1'000'000 - 1), 999);
  EXPECT_NEAR(WebRtcSpl_Sqrt(1'000'000), 1000, 2);

  uint32_t seed = 7777;
  double energy = 0;
  for (int i = 0; i < 4000; ++i) energy += std::pow(WebRtcSpl_RandN(&seed), 2);
  // The root mean square of the draws must come within about 10% of 8192, which is 1.0 with 13
  // fractional bits.
  EXPECT_NEAR(std::sqrt(energy / 4000), 8192, 800);
}

TEST(Spl, VectorOperations) {
  init();
  const int16_t a[] = {100, -300, 200};
  const int16_t b[] = {1, 2, 3, 4, 5};
  std::array<int16_t, 3> out{};

  EXPECT_EQ(WebRtcSpl_MaxAbsValueW16(a, 3), 300);
  // Each output is (3a + b + 2) >> 2, where the 2 rounds: 303 >> 2 is 75, -896 >> 2 is -224.
  WebRtcSpl_ScaleAndAddVectorsWithRound(a, 3, b, 1, 2, out.data(), 3);
  EXPECT_THAT(out, ElementsAre(75, -224, 151));

  std::array<int32_t, 3> correlation{};
  // The step of -1 moves back through b for each lag, so it starts at the last place where two
  // samples fit. First lag: (100 * 4 - 300 * 5) >> 1 is -550.
  WebRtcSpl_CrossCorrelation(correlation.data(), a, b + 3, 2, 3, 1, -1);
  EXPECT_THAT(correlation, ElementsAre(-550, -450, -350));
}

TEST(Spl, Filters) {
  init();
  const int16_t ramp[] = {0, 10, 20, 30, 40, 50, 60, 70};
  // Coefficients have 12 fractional bits, so 2048 is 0.5 and the filter averages two neighbours.
  const int16_t average[] = {2048, 2048};
  std::array<int16_t, 3> out{};
  // Outputs are taken at input positions 1, 3 and 5: (10 + 20) / 2 is 15.
  EXPECT_EQ(WebRtcSpl_DownsampleFast(ramp + 1, 7, out.data(), 3, average, 2, 2, 1), 0);
  EXPECT_THAT(out, ElementsAre(15, 35, 55));
  // Passing ramp + 1 leaves the filter a sample of history: the first output is (0 + 10) / 2.
  WebRtcSpl_FilterMAFastQ12(ramp + 1, out.data(), average, 2, 3);
  EXPECT_THAT(out, ElementsAre(5, 15, 25));

  const int32_t autocorrelation[] = {1 << 28, 1 << 27};
  int16_t halving[2];
  int16_t reflection;
  // The second correlation is half the first, so the predictor is 1 and -0.5; a return of 1 means
  // a stable filter.
  ASSERT_EQ(WebRtcSpl_LevinsonDurbin(autocorrelation, halving, &reflection, 1), 1);
  EXPECT_THAT(halving, ElementsAre(4096, -2048));

  const int16_t silence[3] = {};
  // The 800 ahead of the output is the filter's past, and each output is half the one before.
  std::array<int16_t, 4> decay{800};
  WebRtcSpl_FilterARFastQ12(silence, decay.data() + 1, halving, 2, 3);
  EXPECT_THAT(decay, ElementsAre(800, 400, 200, 100));

  int16_t state = 800, state_low = 0, out_low[3];
  EXPECT_EQ(
      WebRtcSpl_FilterAR(halving, 2, silence, 3, &state, 1, &state_low, 1, out.data(), out_low, 3),
      3u);
  EXPECT_THAT(out, ElementsAre(400, 200, 100));
  EXPECT_EQ(state, 100);
}

TEST(Spl, ResamplerKeepsLowTonesAndRemovesHighOnes) {
  init();
  const auto peak_after_resampling = [](double hz) {
    Resample48To16State state;
    WebRtcSpl_ResetResample48khzTo16khz(&state);
    int32_t scratch[kResample48To16ScratchWords];
    const auto in = tone(hz, 48000, 960);
    int16_t out[160];
    WebRtcSpl_Resample48khzTo16khz(in.data(), out, &state, scratch);
    // The second half is measured, after the first has filled the filter's state. Without
    // filtering, 15000 Hz would fold down to 1000 Hz at the new rate.
    WebRtcSpl_Resample48khzTo16khz(in.data() + 480, out, &state, scratch);
    return WebRtcSpl_MaxAbsValueW16(out, 160);
  };
  EXPECT_NEAR(peak_after_resampling(440), 10000, 300);
  EXPECT_LT(peak_after_resampling(15000), 300);
}

TEST(Spl, VoiceDetector) {
  VadInstance* vad = WebRtcVad_Create();
  ASSERT_EQ(WebRtcVad_Init(vad), 0);
  EXPECT_EQ(WebRtcVad_set_mode(vad, 4), -1);
  EXPECT_EQ(WebRtcVad_set_mode(vad, 0), 0);
  EXPECT_EQ(WebRtcVad_Process(vad, 16000, std::vector<int16_t>(320).data(), 320), 0);
  EXPECT_EQ(WebRtcVad_Process(vad, 16000, tone(400, 16000, 320).data(), 320), 1);
  // 100 samples are 6.25 ms, and the detector takes frames of 10, 20 or 30 ms.
  EXPECT_EQ(WebRtcVad_Process(vad, 16000, tone(400, 16000, 320).data(), 100), -1);
  WebRtcVad_Free(vad);
}

}  // namespace
}  // namespace plax::spl
