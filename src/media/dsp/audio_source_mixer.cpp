/*
 * Keeps one buffered source per id and sums what the sources can deliver on each pull. `PushData`
 * creates a source on first use and fills it; `GetMixedData` pulls from those that are unmuted and
 * not empty, under the same lock. The mute mask and base delay are atomics, so setting them needs
 * no lock.
 */
#include "media/dsp/audio_source_mixer.h"

#include "base/clock.h"

namespace plax {
namespace {

constexpr int kMinRateHz = 100;
constexpr int kFirstUnmaskableId = 256;
constexpr int64_t kBlockMs = 10;
constexpr int64_t kMaxCatchUpMs = 200;

}  // namespace

void AudioSourceMixer::PushData(int source_id, PcmView pcm, int rate_hz, int channels) {
  if (rate_hz < kMinRateHz || channels < 1) return;
  std::lock_guard lock(mutex_);
  sources_.try_emplace(source_id, base_delay_blocks_).first->second.Push(pcm, rate_hz, channels);
}

Pcm AudioSourceMixer::GetMixedData(int blocks, int rate_hz, bool padded) {
  std::lock_guard lock(mutex_);
  if (blocks < 0) blocks = TakeElapsedBlocks();
  Pcm mix;
  if (blocks == 0 || rate_hz < kMinRateHz) return mix;

  for (auto& [id, source] : sources_) {
    // A muted source is not drained; its buffer stays bounded because `Push` cuts it.
    if (is_muted(id) || source.empty()) continue;
    MixPcmWithGainRamp(mix, padded ? source.PullSourcePadded(blocks, rate_hz)
                                   : source.PullSource(blocks, rate_hz));
  }
  const size_t full_length = int64_t{rate_hz} * blocks / 100;
  if (padded && mix.size() < full_length) mix.resize(full_length);
  return mix;
}

void AudioSourceMixer::Clear() {
  std::lock_guard lock(mutex_);
  sources_.clear();
  pulled_until_ms_ = 0;
}

void AudioSourceMixer::set_muted(uint32_t source_bits, bool muted) {
  if (muted) {
    mute_mask_ |= source_bits;
  } else {
    mute_mask_ &= ~source_bits;
  }
}

bool AudioSourceMixer::is_muted(int source_id) const {
  return source_id < kFirstUnmaskableId && (static_cast<uint32_t>(source_id) & mute_mask_) != 0;
}

int AudioSourceMixer::TakeElapsedBlocks() {
  const int64_t now = now_ms();
  // Going from 1000 to 1037 gives 3 blocks and moves the mark to 1030, so the other 7 ms count
  // next time. A gap over 200 ms or a mark ahead of the clock restarts with one block.
  if (pulled_until_ms_ < now - kMaxCatchUpMs || pulled_until_ms_ > now) {
    pulled_until_ms_ = now - kBlockMs;
  }
  const int64_t blocks = (now - pulled_until_ms_) / kBlockMs;
  pulled_until_ms_ += blocks * kBlockMs;
  return static_cast<int>(blocks);
}

}  // namespace plax
