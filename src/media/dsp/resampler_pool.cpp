/*
 * Converts PCM between rates in blocks of 10 ms, with one Speex resampler per pair of rates,
 * created on first use. Each keeps its filter history between calls, so a pool should serve one
 * continuous stream until `Clear`. The lock covers both creation and use, as processing changes
 * that state.
 */
#include "media/dsp/resampler_pool.h"

#include <speex/speex_resampler.h>

namespace plax {
namespace {

constexpr int kBlocksPerSecond = 100;

}  // namespace

void ResamplerPool::Free::operator()(SpeexResamplerState* resampler) const {
  speex_resampler_destroy(resampler);
}

SpeexResamplerState* ResamplerPool::GetResampler(int from_hz, int to_hz) {
  // If creation fails the entry stays null, and the next call tries again.
  auto& resampler = resamplers_[{from_hz, to_hz}];
  if (!resampler) {
    // The ratio is that of the block lengths, so that 22,050 Hz too gives whole blocks.
    resampler.reset(speex_resampler_init_frac(1, from_hz / kBlocksPerSecond,
                                              to_hz / kBlocksPerSecond, from_hz, to_hz,
                                              SPEEX_RESAMPLER_QUALITY_DEFAULT, nullptr));
  }
  return resampler.get();
}

Pcm ResamplerPool::Resample(PcmView pcm, int from_hz, int to_hz) {
  // Equal rates return the input whole, even an incomplete block; below, such a rest is dropped.
  if (from_hz == to_hz) return {pcm.begin(), pcm.end()};
  if (from_hz < kBlocksPerSecond || to_hz < kBlocksPerSecond) return {};
  const size_t in_block = from_hz / kBlocksPerSecond;
  const size_t out_block = to_hz / kBlocksPerSecond;
  const size_t blocks = pcm.size() / in_block;
  if (blocks == 0) return {};

  std::lock_guard lock(mutex_);
  SpeexResamplerState* resampler = GetResampler(from_hz, to_hz);
  if (!resampler) return {};
  Pcm out(blocks * out_block);
  for (size_t i = 0; i < blocks; ++i) {
    // Speex overwrites both lengths with what it consumed and produced, so each block sets them
    // again.
    auto in_length = static_cast<spx_uint32_t>(in_block);
    auto out_length = static_cast<spx_uint32_t>(out_block);
    const int error = speex_resampler_process_int(resampler, 0, &pcm[i * in_block], &in_length,
                                                  &out[i * out_block], &out_length);
    if (error != RESAMPLER_ERR_SUCCESS || out_length != out_block) return {};
  }
  return out;
}

void ResamplerPool::Clear() {
  std::lock_guard lock(mutex_);
  resamplers_.clear();
}

}  // namespace plax
