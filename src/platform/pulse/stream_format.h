#pragma once

#include <cstddef>

namespace plax::pulse {

// The values are the format tags of WAV files, by which the log names them.
enum class SampleFormat { kInt16 = 1, kFloat32 = 3 };

// Interleaved samples in the machine's byte order.
struct StreamFormat {
  bool operator==(const StreamFormat&) const = default;

  size_t sample_bytes() const { return samples == SampleFormat::kInt16 ? 2 : 4; }
  size_t frame_bytes() const { return sample_bytes() * channels; }
  // A block is 10 ms.
  int block_frames() const { return rate_hz / 100; }
  size_t block_bytes() const { return frame_bytes() * block_frames(); }

  int rate_hz = 0;
  int channels = 0;
  SampleFormat samples = SampleFormat::kInt16;
};

}  // namespace plax::pulse
