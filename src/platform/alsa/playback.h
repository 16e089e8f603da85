// Plays a queue of mono 16-bit blocks of 10 ms on an ALSA device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "platform/alsa/devices.h"

namespace plax::alsa {

class PcmHandle;

// Not thread-safe. No call blocks, and what is still queued at the end is dropped.
class Playback {
 public:
  struct Progress {
    int64_t played_blocks = 0;
    int queued_blocks = 0;
  };

  // ALSA converts to what the device needs. Null on failure.
  static std::unique_ptr<Playback> open(const Device& device, int rate_hz);
  ~Playback();

  void write(ByteView block);
  // To be called about once a block: hands the device what it has room for. Nothing once the device
  // has failed.
  std::optional<Progress> advance();

 private:
  Playback(std::unique_ptr<PcmHandle> pcm, int rate_hz);
  void flush();

  const std::unique_ptr<PcmHandle> pcm_;
  const int64_t block_frames_;
  Bytes waiting_;
  int64_t written_blocks_ = 0;
  int64_t accepted_frames_ = 0;
  bool failed_ = false;
};

}  // namespace plax::alsa
