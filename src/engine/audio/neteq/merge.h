// Joins decoded audio to a concealment that stood in for lost packets: continues the concealment
// until the two are in phase, and cross-fades there.
#pragma once

#include <span>

#include "engine/audio/neteq/expand.h"

namespace plax::neteq {

class PLAX_Merge {
 public:
  PLAX_Merge(Format format, PLAX_Expand& expand, PLAX_SyncBuffer& sync_buffer)
      : format_(format), expand_(expand), sync_buffer_(sync_buffer) {}

  // Rewrites the unplayed part of the sync buffer and replaces `audio` by what follows it.
  // `gains_q14` are the channels' levels, which recover gradually after the concealment.
  void Process(PLAX_AudioMultiVector& audio, std::span<int> gains_q14);

  size_t RequiredFutureSamples() const { return format_.block() * format_.channels; }

 private:
  // Where in `concealed` the decoded audio should start.
  size_t CorrelateAndPeakSearch(SampleView concealed, SampleView decoded, size_t unplayed) const;
  // `concealed` up to `start`, then the transition, then the rest of `decoded`.
  PLAX_AudioVector join(SampleView concealed, Samples decoded, size_t start, int& gain_q14) const;

  Format format_;
  PLAX_Expand& expand_;
  PLAX_SyncBuffer& sync_buffer_;
};

}  // namespace plax::neteq
