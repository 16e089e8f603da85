/*
 * Supplies the arithmetic for mixing, scaling and comparing stretches of samples. The gain or
 * share that a ramp or cross-fade returns can be passed to the next call, so an effect can run on
 * over several blocks. For a pitch search, downsample_to_4khz thins the signal out and
 * cross_correlation scores lags, with a single shift for all of them so that they stay comparable.
 */
#include "engine/audio/neteq/dsp.h"

#include <bit>
#include <cmath>

#include "media/dsp/spl/spl.h"

namespace plax::neteq {
namespace {

// Q12.
SampleView low_pass_filter(Format format) {
  static constexpr int16_t k8Khz[] = {1229, 1638, 1229};
  static constexpr int16_t k16Khz[] = {614, 819, 1229, 819, 614};
  static constexpr int16_t k32Khz[] = {584, 512, 625, 667, 625, 512, 584};
  static constexpr int16_t k48Khz[] = {1019, 390, 427, 440, 427, 390, 1019};
  switch (format.rate_hz) {
    case 8000:
      return k8Khz;
    case 16000:
      return k16Khz;
    case 32000:
      return k32Khz;
    default:
      return k48Khz;
  }
}

// One more than the library's answer, which reports -32768 as 32767.
uint64_t magnitude_bound(SampleView samples) {
  return WebRtcSpl_MaxAbsValueW16(samples.data(), samples.size()) + 1;
}

}  // namespace

int64_t dot_product(SampleView a, SampleView b) {
  int64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

int normalized_correlation(SampleView a, SampleView b) {
  const auto product = static_cast<double>(dot_product(a, b));
  // Also keeps the division below from meeting a norm of 0, since the product with silence is 0.
  if (product <= 0) return 0;
  const double norm = std::sqrt(static_cast<double>(energy(a)) * static_cast<double>(energy(b)));
  return std::min(static_cast<int>(kUnityQ14 * product / norm), kUnityQ14);
}

int attenuation_to_match(int64_t from_energy, int64_t to_energy) {
  if (from_energy <= to_energy) return kUnityQ14;
  return static_cast<int>(
      kUnityQ14 * std::sqrt(static_cast<double>(to_energy) / static_cast<double>(from_energy)));
}

int RampSignal(Samples samples, int gain_q14, int slope_q20) {
  if (gain_q14 == kUnityQ14 && slope_q20 >= 0) return gain_q14;
  // The added 32 is half a Q14 step, so that the shifts by 6 round.
  int gain_q20 = (gain_q14 << 6) + 32;
  for (auto& sample : samples) {
    sample = static_cast<int16_t>(multiply_q14(sample, gain_q20 >> 6));
    gain_q20 = std::clamp(gain_q20 + slope_q20, 0, kUnityQ14 << 6);
  }
  return gain_q20 >> 6;
}

int CrossFade(SampleView fading, Samples rising, int share_q14, int step_q14) {
  for (size_t i = 0; i < rising.size(); ++i, share_q14 -= step_q14) {
    rising[i] = static_cast<int16_t>(
        (share_q14 * fading[i] + (kUnityQ14 - share_q14) * rising[i] + kUnityQ14 / 2) >> 14);
  }
  return share_q14;
}

void CrossFade(SampleView fading, Samples rising) {
  // Three samples give a step of 4096, and the fading part gets shares of 12288, 8192 and 4096.
  const int step_q14 = kUnityQ14 / static_cast<int>(rising.size() + 1);
  CrossFade(fading, rising, kUnityQ14 - step_q14, step_q14);
}

void overlap_add(Samples held_back, SampleView next) {
  const int step_q14 = kUnityQ14 / static_cast<int>(held_back.size() + 1);
  // The mix is written over the second argument, so the new signal goes in as the fading part,
  // with a share that grows instead.
  CrossFade(next, held_back, step_q14, -step_q14);
}

size_t downsampling_history(Format format) {
  return low_pass_filter(format).size() - 1;
}

PLAX_AudioVector downsample_to_4khz(SampleView signal, Format format, size_t length, size_t delay) {
  spl::init();
  PLAX_AudioVector out(length);
  const size_t history = downsampling_history(format);
  if (signal.size() <= history + delay) return out;

  const SampleView filter = low_pass_filter(format);
  const SampleView in = signal.subspan(history);
  const int factor = 2 * format.fs_mult();
  // Counts the positions from the delay on, one factor apart, that lie inside the input: 100
  // samples with no delay and a factor of 4 give 99 / 4 + 1 = 25.
  const size_t available = (in.size() - delay - 1) / factor + 1;
  WebRtcSpl_DownsampleFast(in.data(), in.size(), out.data(), std::min(length, available),
                           filter.data(), filter.size(), factor, delay);
  return out;
}

std::vector<int32_t> cross_correlation(SampleView fixed, SampleView signal, size_t start,
                                       size_t lags, int step) {
  spl::init();
  // No sum can exceed this bound. Two full-scale inputs of 64 samples give 2^36, which is 37 bits
  // wide, so a shift of 6 brings it to 31.
  const uint64_t bound = magnitude_bound(fixed) * magnitude_bound(signal) * fixed.size();
  const int shift = std::max(static_cast<int>(std::bit_width(bound)) - 31, 0);
  std::vector<int32_t> out(lags);
  WebRtcSpl_CrossCorrelation(out.data(), fixed.data(), &signal[start], fixed.size(), lags, shift,
                             step);
  return out;
}

}  // namespace plax::neteq
