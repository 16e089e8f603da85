/*
 * Buffers one producer's first channel and hands it out at the rate the puller asks for. `Push`
 * sets the limit and trims before it appends. Both pulls wait for a starting reserve and then go
 * through `Take`, which marks the source as started and clears the underrun count.
 */
#include "media/dsp/mixer_source.h"

#include <algorithm>

namespace plax {
namespace {

constexpr int64_t kMaxBlocksOverBaseDelay = 30;

}  // namespace

void AudioSourceInfo::Push(PcmView pcm, int rate_hz, int channels) {
  if (rate_hz != rate_hz_ || channels != channels_) {
    rate_hz_ = rate_hz;
    channels_ = channels;
    buffer_.clear();
    limit_blocks_ = kInitialLimitBlocks;
    underruns_ = 0;
    started_ = false;
  }
  const Pcm mono = TakeFirstPcmChannel(pcm, channels);

  // A producer of long blocks needs room for two of them.
  limit_blocks_ = std::min(std::max(limit_blocks_, base_delay_blocks_ + 2 * blocks_in(mono)),
                           base_delay_blocks_ + kMaxBlocksOverBaseDelay);
  // Tested before the new samples go in, so a push may leave the buffer over the limit until the
  // next one.
  if (blocks_in(buffer_) > limit_blocks_) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ssize(buffer_) / 2);
  }
  buffer_.insert(buffer_.end(), mono.begin(), mono.end());
}

Pcm AudioSourceInfo::PullSource(int blocks, int rate_hz) {
  const size_t wanted = samples_in(blocks);
  if (buffer_.size() >= (started_ ? wanted : 2 * wanted)) return Take(wanted, rate_hz);
  started_ = false;
  // When 2 blocks are pulled at a limit of 20, the 11th miss in a row gives 22 and drops the stale
  // rest.
  if (++underruns_ * blocks > limit_blocks_) {
    buffer_.clear();
    underruns_ = 0;
  }
  return {};
}

Pcm AudioSourceInfo::PullSourcePadded(int blocks, int rate_hz) {
  const size_t wanted = samples_in(blocks);
  if (buffer_.size() < wanted) {
    started_ = false;
    buffer_.clear();
    return {};
  }
  if (!started_ && buffer_.size() <= samples_in(base_delay_blocks_)) return {};
  return Take(wanted, rate_hz);
}

Pcm AudioSourceInfo::Take(size_t samples, int rate_hz) {
  started_ = true;
  underruns_ = 0;
  Pcm pcm = resampler_.Resample(PcmView(buffer_).first(samples), rate_hz_, rate_hz);
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(samples));
  return pcm;
}

}  // namespace plax
