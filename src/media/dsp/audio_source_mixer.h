// Sums producers that run at their own pace and in their own format into one mono stream, which a
// consumer pulls in blocks of 10 ms. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "media/dsp/mixer_source.h"
#include "media/dsp/pcm.h"

namespace plax {

class AudioSourceMixer {
 public:
  // As the count of a pull: the blocks that have elapsed since the last pull of this kind.
  static constexpr int kElapsedBlocks = -1;

  // `pcm` is interleaved; only its first channel is mixed. Rates below 100 Hz are ignored.
  void PushData(int source_id, PcmView pcm, int rate_hz, int channels);

  // Without `padded` the result is empty when no source has enough data; with it, silence fills
  // the full length.
  Pcm GetMixedData(int blocks, int rate_hz, bool padded);

  // Removes every source. The mute mask and the base delay stay.
  void Clear();

  // A source is left out when its id is below 256 and shares a bit with the mask.
  void set_mute_mask(uint32_t mask) { mute_mask_ = mask; }
  void set_muted(uint32_t source_bits, bool muted);

  // What sources created from now on must hold before a padded pull starts them. It also raises
  // the delay at which their buffers are cut.
  void set_base_delay(int blocks) { base_delay_blocks_ = blocks >= 0 ? blocks : 1; }

 private:
  bool is_muted(int source_id) const;
  int TakeElapsedBlocks();

  std::atomic<uint32_t> mute_mask_ = 0;
  std::atomic<int> base_delay_blocks_ = 0;

  std::mutex mutex_;
  std::map<int, AudioSourceInfo> sources_;
  int64_t pulled_until_ms_ = 0;
};

}  // namespace plax
