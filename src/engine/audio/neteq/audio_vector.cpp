/*
 * Stores PCM as one vector per channel and converts to and from interleaved order at the edges.
 * Positions and lengths are clamped to what exists, so reading or removing too much just yields
 * less.
 */
#include "engine/audio/neteq/audio_vector.h"

#include <algorithm>

namespace plax::neteq {

void PLAX_AudioMultiVector::Zeros(size_t length) {
  for (auto& channel : channels_) channel.assign(length, 0);
}

void PLAX_AudioMultiVector::PushBackInterleaved(SampleView samples) {
  // Taken before the loop, since Size() reads the first channel, which the first pass lengthens.
  const size_t start = Size();
  // Seven stereo samples give three per channel, and the seventh is dropped.
  const size_t length = samples.size() / Channels();
  for (size_t c = 0; c < Channels(); ++c) {
    channels_[c].resize(start + length);
    for (size_t i = 0; i < length; ++i) channels_[c][start + i] = samples[i * Channels() + c];
  }
}

void PLAX_AudioMultiVector::PushBackFromIndex(const PLAX_AudioMultiVector& other, size_t index) {
  index = std::min(index, other.Size());
  for (size_t c = 0; c < Channels(); ++c) append(channels_[c], SampleView(other[c]).subspan(index));
}

void PLAX_AudioMultiVector::PopFront(size_t length) {
  length = std::min(length, Size());
  for (auto& channel : channels_) channel.erase(channel.begin(), channel.begin() + length);
}

size_t PLAX_AudioMultiVector::ReadInterleavedFromIndex(size_t start, size_t length,
                                                       Samples destination) const {
  // Clamping the start first keeps the unsigned subtraction below from wrapping.
  start = std::min(start, Size());
  length = std::min({length, Size() - start, destination.size() / Channels()});
  for (size_t c = 0; c < Channels(); ++c) {
    for (size_t i = 0; i < length; ++i) destination[i * Channels() + c] = channels_[c][start + i];
  }
  return length;
}

}  // namespace plax::neteq
