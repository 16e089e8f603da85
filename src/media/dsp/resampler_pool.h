// Converts one mono stream between sample rates in steps of 10 ms. There is one resampler for each
// pair of rates, whose filter state carries over from call to call, so streams that are converted
// independently need a pool each. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "media/dsp/pcm.h"

struct SpeexResamplerState_;

namespace plax {

class ResamplerPool {
 public:
  // Gives `to_hz / 100` samples for every whole `from_hz / 100`; a rest is dropped. Equal rates
  // give a copy. Empty when a rate is below 100 Hz or the conversion fails.
  Pcm Resample(PcmView pcm, int from_hz, int to_hz);

  // Forgets the filter states.
  void Clear();

 private:
  struct Free {
    void operator()(SpeexResamplerState_* resampler) const;
  };

  SpeexResamplerState_* GetResampler(int from_hz, int to_hz);

  std::mutex mutex_;
  std::map<std::pair<int, int>, std::unique_ptr<SpeexResamplerState_, Free>> resamplers_;
};

}  // namespace plax
