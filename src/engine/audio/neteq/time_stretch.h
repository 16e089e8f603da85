// Shortens or lengthens 30 ms of audio by one pitch period, where that will not be heard: in
// strongly periodic sound and in pauses.
#pragma once

#include "engine/audio/neteq/background_noise.h"

namespace plax::neteq {

class PLAX_TimeStretch {
 public:
  enum class Result { kSuccess, kSuccessLowEnergy, kNoStretch, kTooShort };

  // What `Process` should be given: twice the longest period.
  size_t required_length() const { return format_.scaled(240); }

 protected:
  struct Analysis {
    size_t period;
    Result verdict;
  };

  PLAX_TimeStretch(Format format, const PLAX_BackgroundNoise& background_noise)
      : format_(format), background_noise_(background_noise) {}

  // Compares the periods on either side of `pivot()` in the first channel.
  Analysis analyse(const PLAX_AudioMultiVector& audio) const;
  size_t pivot() const { return format_.scaled(120); }

  Format format_;

 private:
  size_t find_period(SampleView signal) const;

  const PLAX_BackgroundNoise& background_noise_;
};

class PLAX_Accelerate : public PLAX_TimeStretch {
 public:
  PLAX_Accelerate(Format format, const PLAX_BackgroundNoise& background_noise)
      : PLAX_TimeStretch(format, background_noise) {}

  // Works in place.
  Result Process(PLAX_AudioMultiVector& audio) const;
};

class PLAX_PreemptiveExpand : public PLAX_TimeStretch {
 public:
  PLAX_PreemptiveExpand(Format format, const PLAX_BackgroundNoise& background_noise)
      : PLAX_TimeStretch(format, background_noise) {}

  // Works in place. The first `played` samples have been heard already, and stay as they are.
  Result Process(PLAX_AudioMultiVector& audio, size_t played) const;
};

}  // namespace plax::neteq
