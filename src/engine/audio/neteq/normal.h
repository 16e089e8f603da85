// Plays decoded audio as it is, apart from easing it in after concealment or comfort noise.
#pragma once

#include <span>

#include "engine/audio/neteq/decoder_database.h"
#include "engine/audio/neteq/expand.h"

namespace plax::neteq {

class PLAX_Normal {
 public:
  PLAX_Normal(Format format, PLAX_DecoderDatabase& database,
              const PLAX_BackgroundNoise& background_noise, PLAX_Expand& expand)
      : format_(format),
        database_(database),
        background_noise_(background_noise),
        expand_(expand) {}

  // Works in place. `gains_q14` are the channels' levels, which recover gradually after
  // concealment.
  void Process(PLAX_AudioMultiVector& audio, Mode previous_mode, std::span<int> gains_q14);

 private:
  void follow_concealment(PLAX_AudioMultiVector& audio, std::span<int> gains_q14);
  void follow_comfort_noise(Samples audio);
  void recover_level(Samples audio, int& gain_q14) const;
  // Fades from `previous` to `audio` within the first millisecond, or what there is of it.
  void blend_in(SampleView previous, Samples audio) const;

  Format format_;
  PLAX_DecoderDatabase& database_;
  const PLAX_BackgroundNoise& background_noise_;
  PLAX_Expand& expand_;
};

}  // namespace plax::neteq
