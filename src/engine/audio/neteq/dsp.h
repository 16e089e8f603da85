// Fixed-point building blocks of concealment and time stretching. Gains are Q14; slopes, their
// change per sample, Q20. Energies are 64-bit, so no level of input can overflow them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/audio/neteq/audio_vector.h"
#include "engine/audio/neteq/format.h"

namespace plax::neteq {

inline constexpr int kUnityQ12 = 1 << 12;
inline constexpr int kUnityQ13 = 1 << 13;
inline constexpr int kUnityQ14 = 1 << 14;

constexpr int16_t saturate(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

constexpr int multiply_q14(int value, int gain_q14) {
  return (value * gain_q14 + kUnityQ14 / 2) >> 14;
}

int64_t dot_product(SampleView a, SampleView b);
inline int64_t energy(SampleView samples) {
  return dot_product(samples, samples);
}
// How alike two stretches of equal length are, from 0 to 1 in Q14.
int normalized_correlation(SampleView a, SampleView b);
// The gain in Q14 that brings `from_energy` down to `to_energy`; 1 if it is no greater already.
int attenuation_to_match(int64_t from_energy, int64_t to_energy);

// Applies a gain that moves by `slope_q20` per sample within 0 and 1; returns where it ended.
int RampSignal(Samples samples, int gain_q14, int slope_q20);
// Writes a mix of `fading` and `rising` over `rising`. The share of `fading` starts at `share_q14`
// and falls by `step_q14` per sample; returns where it ended.
int CrossFade(SampleView fading, Samples rising, int share_q14, int step_q14);
// The same from all of `fading` to all of `rising`, neither end included.
void CrossFade(SampleView fading, Samples rising);
// Fades the held-back end of the output over into `next`, which runs parallel to it.
void overlap_add(Samples held_back, SampleView next);

// Pitch is searched at 4 kHz. The low-pass filter uses this many samples at the start of its input
// as history only.
size_t downsampling_history(Format format);
// `length` samples at 4 kHz, the first taken `delay` samples after the history. Padded with zeros
// where `signal` is too short.
PLAX_AudioVector downsample_to_4khz(SampleView signal, Format format, size_t length,
                                    size_t delay = 0);
// `lags` correlations of `fixed` with the stretch of `signal` at `start`, `start + step`, and so
// on, all scaled alike to fit 32 bits.
std::vector<int32_t> cross_correlation(SampleView fixed, SampleView signal, size_t start,
                                       size_t lags, int step);

}  // namespace plax::neteq
