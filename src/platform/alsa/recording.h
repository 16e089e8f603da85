// Records 16-bit blocks of exactly 10 ms from an ALSA device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/alsa/devices.h"

namespace plax::alsa {

class PcmHandle;

// Not thread-safe.
class Recording {
 public:
  // Null on failure.
  static std::unique_ptr<Recording> open(const Device& device);
  ~Recording();

  // Before the start.
  bool supports(int rate_hz, int channels) const;
  bool start(int rate_hz, int channels);

  int rate_hz() const { return rate_hz_; }
  int channels() const { return channels_; }

  // The next interleaved block, valid until the next call. Empty when it is not complete yet,
  // after a wait of at most `limit`; nothing once the device has failed.
  std::optional<std::span<const int16_t>> read_block(std::chrono::milliseconds limit);

 private:
  explicit Recording(std::unique_ptr<PcmHandle> pcm);

  const std::unique_ptr<PcmHandle> pcm_;
  int rate_hz_ = 0;
  int channels_ = 0;
  std::vector<int16_t> block_;
  size_t filled_samples_ = 0;
};

}  // namespace plax::alsa
