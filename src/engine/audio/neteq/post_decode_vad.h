// Tells speech from pauses in decoded audio, so that background noise is learnt from pauses only.
// It does not run above 16 kHz, and rests for half a minute after comfort noise.
#pragma once

#include <memory>

#include "engine/audio/neteq/audio_vector.h"
#include "media/dsp/spl/spl.h"

namespace plax::neteq {

class PLAX_PostDecodeVad {
 public:
  void Enable();
  void Disable();
  // Forgets what the detector has learnt.
  void Init();
  // Once per output block, with whatever was decoded for it.
  void Update(SampleView decoded, bool comfort_noise, int rate_hz);

  bool Running() const { return running_; }
  bool ActiveSpeech() const { return active_speech_; }

 private:
  struct Free {
    void operator()(spl::VadInstance* detector) const { WebRtcVad_Free(detector); }
  };

  std::unique_ptr<spl::VadInstance, Free> detector_;  // null while disabled
  bool running_ = false;
  bool active_speech_ = true;
  int resting_blocks_ = 0;
};

}  // namespace plax::neteq
