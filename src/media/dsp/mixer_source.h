// One producer's audio waiting in a mixer: a buffer of bounded delay that is pulled in blocks of
// 10 ms. Only the first channel is kept. Not thread-safe: the mixer's lock guards it.
#pragma once

#include "media/dsp/pcm.h"
#include "media/dsp/resampler_pool.h"

namespace plax {

class AudioSourceInfo {
 public:
  explicit AudioSourceInfo(int base_delay_blocks) : base_delay_blocks_(base_delay_blocks) {}

  // Another format than before restarts the source. A buffer over its limit loses its older half.
  void Push(PcmView pcm, int rate_hz, int channels);

  // Starts once twice the wanted amount waits, and keeps a short rest through brief underruns.
  // Empty when there is too little.
  Pcm PullSource(int blocks, int rate_hz);

  // Starts once more than the base delay waits, and drops its rest at the first underrun.
  // Empty when there is too little.
  Pcm PullSourcePadded(int blocks, int rate_hz);

  bool empty() const { return buffer_.empty(); }

 private:
  static constexpr int64_t kInitialLimitBlocks = 20;

  // Counted in 20 ms, in which 22,050 Hz too has whole samples.
  size_t samples_in(int64_t blocks) const { return rate_hz_ / 50 * blocks / 2; }
  int64_t blocks_in(const Pcm& pcm) const { return std::ssize(pcm) * 2 / (rate_hz_ / 50); }

  Pcm Take(size_t samples, int rate_hz);

  const int base_delay_blocks_;
  int rate_hz_ = 0;
  int channels_ = 0;
  Pcm buffer_;
  int64_t limit_blocks_ = kInitialLimitBlocks;
  int64_t underruns_ = 0;
  bool started_ = false;
  ResamplerPool resampler_;
};

}  // namespace plax
