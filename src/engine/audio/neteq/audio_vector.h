// Runs of 16-bit PCM, kept one vector per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plax::neteq {

using PLAX_AudioVector = std::vector<int16_t>;
using Samples = std::span<int16_t>;
using SampleView = std::span<const int16_t>;

inline void append(PLAX_AudioVector& to, SampleView samples) {
  to.insert(to.end(), samples.begin(), samples.end());
}

// Channels of equal length. Lengths and positions count samples per channel.
class PLAX_AudioMultiVector {
 public:
  explicit PLAX_AudioMultiVector(size_t channels, size_t zeros = 0)
      : channels_(channels, PLAX_AudioVector(zeros)) {}

  size_t Channels() const { return channels_.size(); }
  size_t Size() const { return channels_.front().size(); }
  bool Empty() const { return channels_.front().empty(); }
  PLAX_AudioVector& operator[](size_t channel) { return channels_[channel]; }
  const PLAX_AudioVector& operator[](size_t channel) const { return channels_[channel]; }

  void Clear() { Zeros(0); }
  void Zeros(size_t length);
  // Samples beyond the last whole set of channels are ignored.
  void PushBackInterleaved(SampleView samples);
  void PushBackFromIndex(const PLAX_AudioMultiVector& other, size_t index);
  void PopFront(size_t length);
  // Copies what is there of the range; returns the samples per channel copied.
  size_t ReadInterleavedFromIndex(size_t start, size_t length, Samples destination) const;

 private:
  std::vector<PLAX_AudioVector> channels_;
};

}  // namespace plax::neteq
