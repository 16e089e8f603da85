// A fixed-length window on the output: the history that concealment works from, followed by the
// samples that are made but not yet played.
#pragma once

#include <source_location>

#include "engine/audio/neteq/audio_vector.h"
#include "engine/audio/neteq/format.h"

namespace plax::neteq {

class PLAX_SyncBuffer {
 public:
  // Starts as after `Flush`.
  explicit PLAX_SyncBuffer(Format format);

  const PLAX_AudioMultiVector& samples() const { return samples_; }
  size_t Size() const { return samples_.Size(); }
  // The last `length` samples of a channel.
  Samples tail(size_t channel, size_t length) { return Samples(samples_[channel]).last(length); }
  SampleView tail(size_t channel, size_t length) const {
    return SampleView(samples_[channel]).last(length);
  }

  size_t next_index() const { return next_index_; }
  size_t FutureLength() const { return Size() - next_index_; }
  // What can be played without touching the overlap.
  int playable() const { return static_cast<int>(FutureLength() - format_.overlap()); }

  // Silence, of which only the overlap is unplayed, ending at timestamp 0.
  void Flush();
  // Appends, and drops as much of the oldest history.
  void PushBack(const PLAX_AudioMultiVector& audio);
  // Shifts the samples from `position` towards the end, where as many fall off.
  void InsertZerosAtIndex(size_t length, size_t position);
  // Overwrites with the first `length` samples of `audio`, as far as both reach.
  void ReplaceAtIndex(const PLAX_AudioMultiVector& audio, size_t length, size_t position);
  // Plays up to one block into `output` and returns the samples per channel. If that eats into the
  // overlap, the playing position steps back to restore it.
  size_t read_block(Samples output);

  // The timestamp just past the last sample.
  uint32_t end_timestamp() const { return end_timestamp_; }
  void IncreaseEndTimestamp(uint32_t increment, const char* caller,
                            std::source_location where = std::source_location::current());

  // Records that a DTMF tone reaches to the end of the buffer.
  void mark_dtmf_end() { dtmf_index_ = Size(); }
  size_t unplayed_dtmf() const { return dtmf_index_ > next_index_ ? dtmf_index_ - next_index_ : 0; }

 private:
  Format format_;
  PLAX_AudioMultiVector samples_;
  size_t next_index_ = 0;
  size_t dtmf_index_ = 0;
  uint32_t end_timestamp_ = 0;
};

}  // namespace plax::neteq
