#pragma once

#include <cstddef>

namespace plax::neteq {

constexpr bool is_supported_rate(int rate_hz) {
  return rate_hz == 8000 || rate_hz == 16000 || rate_hz == 32000 || rate_hz == 48000;
}

// A supported sample rate and a channel count. Lengths are in samples per channel.
struct Format {
  int rate_hz = 8000;
  size_t channels = 1;

  constexpr int fs_mult() const { return rate_hz / 8000; }
  // A length given in samples at 8 kHz, at this rate.
  constexpr size_t scaled(size_t samples_at_8khz) const { return samples_at_8khz * fs_mult(); }
  // One output block: 10 ms.
  constexpr size_t block() const { return scaled(80); }
  // The samples always held back from playout, so that concealment has something to fade in over.
  constexpr size_t overlap() const { return scaled(5); }
};

}  // namespace plax::neteq
