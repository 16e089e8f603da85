// The decoder that a jitter buffer is given. It sees whole packets, so the buffers know no codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace plax {

class AudioJitterDecoder {
 public:
  // The longest frame that peers send: 60 ms of 48 kHz stereo.
  static constexpr size_t kMaxFrameSamples = 5760;

  enum class Origin { kDecoded, kFec, kConcealed, kZeroFilled };

  struct Frame {
    size_t samples = 0;  // of all channels; 0 is a failure
    Origin origin = Origin::kDecoded;
  };

  virtual ~AudioJitterDecoder() = default;

  // Writes interleaved samples, never more than `out` holds. An empty packet asks for concealment.
  virtual Frame Decode(ByteView packet, std::span<int16_t> out) = 0;
  // Writes silence as long as the last decoded frame and returns that length; 0 if it does not fit.
  virtual size_t ZeroFill(std::span<int16_t> out) = 0;
  // Samples per channel, or 0 when unknown.
  virtual int PacketDuration(ByteView packet) = 0;
};

}  // namespace plax
