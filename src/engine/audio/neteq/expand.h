// Conceals a gap: repeats the last pitch period, mixes in noise of the same colour the less voiced
// the sound was, and lets both fade into background noise.
#pragma once

#include <vector>

#include "engine/audio/neteq/background_noise.h"
#include "engine/audio/neteq/dsp.h"
#include "engine/audio/neteq/expand_analysis.h"
#include "engine/audio/neteq/random_vector.h"
#include "engine/audio/neteq/sync_buffer.h"

namespace plax::neteq {

class PLAX_Expand {
 public:
  PLAX_Expand(Format format, PLAX_SyncBuffer& sync_buffer, PLAX_BackgroundNoise& background_noise)
      : format_(format), sync_buffer_(sync_buffer), background_noise_(background_noise) {}

  // The gap is over; the next one is analysed afresh.
  void Reset() { in_gap_ = false; }
  // One pitch period that follows on from the sync buffer, whose overlap is blended towards it.
  PLAX_AudioMultiVector Process();
  // A last period for decoded audio to fade in over: at the best pitch, and at a steady level.
  PLAX_AudioMultiVector final_period();

  // How far the concealment has faded, in Q14.
  int MuteFactor(size_t channel) const {
    return channels_.empty() ? kUnityQ14 : channels_[channel].gain_q14;
  }
  size_t max_lag() const { return pitch_.max_lag(); }

 private:
  struct Channel {
    VoiceModel model;
    int gain_q14 = kUnityQ14;
    // Glides from 1 to the model's share.
    int voiced_share_q14 = kUnityQ14;
  };

  void AnalyzeSignal();
  PLAX_AudioMultiVector generate(size_t variant, bool steady);
  PLAX_AudioVector voiced_period(const VoiceModel& model, size_t variant, size_t lag) const;
  void mix_in_voiced(Channel& channel, SampleView voiced, Samples unvoiced, bool steady) const;
  void fade(Channel& channel, Samples period, bool steady) const;

  Format format_;
  PLAX_SyncBuffer& sync_buffer_;
  PLAX_BackgroundNoise& background_noise_;
  RandomVector random_vector_;
  bool in_gap_ = false;
  int64_t periods_ = 0;  // made in this gap
  Pitch pitch_;
  std::vector<Channel> channels_;
};

}  // namespace plax::neteq
