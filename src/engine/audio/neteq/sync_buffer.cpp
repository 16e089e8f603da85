/*
 * Keeps played history and unplayed samples in one buffer of constant length, so an append costs
 * as much history at the front. The playing position and the end of the last DTMF tone are indices
 * into it and have to move with the samples; PushBack and InsertZerosAtIndex see to that.
 */
#include "engine/audio/neteq/sync_buffer.h"

#include <algorithm>

#include "engine/audio/neteq/jitter_log.h"

namespace plax::neteq {
namespace {

constexpr size_t kLengthAt8Khz = 5760;
constexpr uint32_t kSuspiciousIncrement = 240000;

}  // namespace

PLAX_SyncBuffer::PLAX_SyncBuffer(Format format) : format_(format), samples_(format.channels) {
  Flush();
}

void PLAX_SyncBuffer::Flush() {
  samples_.Zeros(format_.scaled(kLengthAt8Khz));
  next_index_ = Size() - format_.overlap();
  dtmf_index_ = 0;
  end_timestamp_ = 0;
}

void PLAX_SyncBuffer::PushBack(const PLAX_AudioMultiVector& audio) {
  const size_t length = audio.Size();
  samples_.PushBackFromIndex(audio, 0);
  samples_.PopFront(length);
  // Both indices follow their samples to the left; one whose sample has been dropped stays at 0.
  next_index_ -= std::min(length, next_index_);
  dtmf_index_ -= std::min(length, dtmf_index_);
}

void PLAX_SyncBuffer::InsertZerosAtIndex(size_t length, size_t position) {
  const size_t size = Size();
  position = std::min(position, size);
  length = std::min(length, size - position);
  for (size_t c = 0; c < samples_.Channels(); ++c) {
    // Cutting the tail first leaves room for exactly `length` zeros, so the size stays the same.
    samples_[c].resize(size - length);
    samples_[c].insert(samples_[c].begin() + position, length, 0);
  }
  if (next_index_ >= position) next_index_ = std::min(next_index_ + length, size);
  // An index of 0 means that no tone is recorded, so zeros inserted at the front must not move it.
  if (dtmf_index_ > 0 && dtmf_index_ >= position)
    dtmf_index_ = std::min(dtmf_index_ + length, size);
}

void PLAX_SyncBuffer::ReplaceAtIndex(const PLAX_AudioMultiVector& audio, size_t length,
                                     size_t position) {
  position = std::min(position, Size());
  length = std::min({length, Size() - position, audio.Size()});
  for (size_t c = 0; c < samples_.Channels(); ++c)
    std::copy_n(audio[c].begin(), length, samples_[c].begin() + position);
}

size_t PLAX_SyncBuffer::read_block(Samples output) {
  const size_t length = samples_.ReadInterleavedFromIndex(next_index_, format_.block(), output);
  // With 5760 samples and an overlap of 5, reading the last 10 from 5750 leaves the position at
  // 5755.
  next_index_ = std::min(next_index_ + length, Size() - format_.overlap());
  return length;
}

void PLAX_SyncBuffer::IncreaseEndTimestamp(uint32_t increment, const char* caller,
                                           std::source_location where) {
  if (increment > kSuspiciousIncrement) {
    JITTER_LOG(kError, "[myneteq]IncreaseEndTimestamp:%d,%s,%d\n", increment, caller, where.line());
  }
  end_timestamp_ += increment;
}

}  // namespace plax::neteq
