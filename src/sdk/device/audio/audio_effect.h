// A short sound, decoded into memory as mono PCM. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>

#include "media/dsp/resampler_pool.h"

namespace plax {

class AudioEffect {
 public:
  AudioEffect(Pcm mono, int rate_hz) : pcm_(std::move(mono)), rate_hz_(rate_hz) {}

  // The file's first channel at `rate_hz`. Null when it cannot be read or is too long.
  static std::shared_ptr<AudioEffect> Load(const std::filesystem::path& path, int rate_hz);

  // `blocks` times 10 ms from block `position`, which moves on. At the sound's end the rest is
  // silence and the position returns to 0.
  Pcm GetData(int blocks, int rate_hz, int& position);

 private:
  const Pcm pcm_;
  const int rate_hz_;
  ResamplerPool resampler_;
};

}  // namespace plax
