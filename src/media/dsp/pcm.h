// Level, gain and mixing of signed 16-bit PCM. The functions keep no state.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace plax {

using Pcm = std::vector<int16_t>;
using PcmView = std::span<const int16_t>;

// Samples as the little-endian bytes of files, devices and application callbacks.
inline ByteView pcm_bytes(PcmView pcm) {
  return {reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size_bytes()};
}

// The reverse, for bytes of any alignment. An odd last byte is dropped.
Pcm pcm_from_bytes(ByteView bytes);

// The root mean square; 0 for no samples.
int CalcPcmRms(PcmView pcm);

// Multiplies every sample by `gain`, saturating.
void ScalePcm(std::span<int16_t> pcm, float gain);

// Raises quiet input and lowers loud input. `level` is the block's RMS and `smoothed_level` the
// result for the block before; returns the new smoothed level, from which the gain follows.
uint32_t ApplyAutoInputGain(std::span<int16_t> pcm, uint32_t level, uint32_t smoothed_level);

// Adds `added` to `mix`, which grows to its length. Loud sums are compressed toward full scale in
// place of being clipped. Differing gains fade `added` from one to the other; equal gains,
// whatever their value, leave it unscaled.
void MixPcmWithGainRamp(Pcm& mix, PcmView added, float start_gain = 0, float end_gain = 0);

// The first channel of interleaved PCM; empty for fewer than one channel.
Pcm TakeFirstPcmChannel(PcmView interleaved, int channels);

}  // namespace plax
