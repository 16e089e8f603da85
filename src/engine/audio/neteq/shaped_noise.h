// Noise with the spectrum and level of a piece of audio, by linear prediction.
#pragma once

#include <optional>

#include "engine/audio/neteq/audio_vector.h"

namespace plax::neteq {

// The Q12 predictor of `signal`, `order + 1` long; none for silence or when it would be unstable.
std::optional<PLAX_AudioVector> fit_predictor(SampleView signal, size_t order);
// The energy per sample of what `predictor` leaves unexplained in the last `length` samples.
double residual_energy(SampleView signal, SampleView predictor, size_t length);

class ShapedNoise {
 public:
  // The noise carries on from the end of `signal`.
  ShapedNoise(SampleView signal, PLAX_AudioVector predictor, double residual_energy);

  // `white` has variance 1 in Q13.
  PLAX_AudioVector shape(SampleView white);

 private:
  PLAX_AudioVector predictor_;
  PLAX_AudioVector state_;
  int64_t gain_q8_;
};

}  // namespace plax::neteq
