/*
 * Converts bytes to samples, measures level, applies gain and mixes. `ApplyAutoInputGain` smooths
 * the level first and takes the gain from the smoothed value, so the caller must pass each result
 * back in with the next block. `MixPcmWithGainRamp` extends the mix with silence where needed and
 * joins samples through `mix_samples`.
 */
#include "media/dsp/pcm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace plax {
namespace {

static_assert(std::endian::native == std::endian::little);

constexpr int kFullScale = 32767;

// Follows the level slowly, except out of silence and across a jump of more than 40 dB.
uint32_t smooth_level(uint64_t level, uint64_t previous) {
  const auto [low, high] = std::minmax(level, previous);
  const bool steady = low != 0 && high / low <= 100;
  // After 100, a level of 200 gives (200 + 900) / 10 = 110; after silence it gives 100.
  return static_cast<uint32_t>(steady ? (level + 9 * previous) / 10 : (level + previous) / 2);
}

// Leaves the noise floor alone, peaks at about 7 for level 100 and is 1 again at level 5000.
float gain_for_level(float level) {
  if (level < 10) return 1;
  // This formula and the next both give about 7.07 at level 100, so the gain has no step there.
  if (level < 100) return (std::sqrt(50.0f) - 1) * (level - 10) / 90 + 1;
  return std::sqrt(5000 / level);
}

int16_t mix_samples(int a, int b) {
  const int sum = a + b;
  // Samples of opposite sign cannot overflow and need no compression.
  const int overlap = std::max(a * b, 0) / kFullScale;
  // Two samples of 20000 give 40000 - 12207 = 27793, and two of 32767 give 32767.
  return static_cast<int16_t>(sum >= 0 ? std::min(sum - overlap, kFullScale)
                                       : std::max(sum + overlap, -kFullScale));
}

}  // namespace

Pcm pcm_from_bytes(ByteView bytes) {
  Pcm pcm(bytes.size() / sizeof(int16_t));
  // Copying bytes avoids reading `int16_t` from a misaligned address.
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(int16_t));
  return pcm;
}

int CalcPcmRms(PcmView pcm) {
  if (pcm.empty()) return 0;
  double energy = 0;
  for (double sample : pcm) energy += sample * sample;
  return static_cast<int>(std::sqrt(energy / static_cast<double>(pcm.size())));
}

void ScalePcm(std::span<int16_t> pcm, float gain) {
  for (int16_t& sample : pcm) {
    sample = static_cast<int16_t>(std::clamp(sample * gain, -32768.0f, 32767.0f));
  }
}

uint32_t ApplyAutoInputGain(std::span<int16_t> pcm, uint32_t level, uint32_t smoothed_level) {
  const uint32_t smoothed = smooth_level(level, smoothed_level);
  ScalePcm(pcm, gain_for_level(static_cast<float>(smoothed)));
  return smoothed;
}

void MixPcmWithGainRamp(Pcm& mix, PcmView added, float start_gain, float end_gain) {
  if (mix.size() < added.size()) mix.resize(added.size());
  const auto length = static_cast<float>(added.size());
  for (size_t i = 0; i < added.size(); ++i) {
    int16_t sample = added[i];
    if (start_gain != end_gain) {
      // Over 4 samples from 0 to 1 the gains are 0, 0.25, 0.5 and 0.75; the end gain itself is not
      // reached.
      const float gain = start_gain + (end_gain - start_gain) * static_cast<float>(i) / length;
      sample = static_cast<int16_t>(sample * std::clamp(gain, 0.0f, 1.0f));
    }
    mix[i] = mix_samples(mix[i], sample);
  }
}

Pcm TakeFirstPcmChannel(PcmView interleaved, int channels) {
  Pcm mono;
  if (channels < 1) return mono;
  // Leaves room for an incomplete last frame: 5 samples in 2 channels yield 3.
  mono.reserve(interleaved.size() / channels + 1);
  for (size_t i = 0; i < interleaved.size(); i += channels) mono.push_back(interleaved[i]);
  return mono;
}

}  // namespace plax
