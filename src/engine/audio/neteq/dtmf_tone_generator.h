// The two tones of a telephone key, the lower one 3 dB quieter.
#pragma once

#include "engine/audio/neteq/audio_vector.h"

namespace plax::neteq {

class PLAX_DtmfToneGenerator {
 public:
  // False for an event or attenuation out of range. An unsupported rate is taken as 16 kHz.
  bool Init(int rate_hz, unsigned event_no, unsigned attenuation_db);
  void Reset() { initialized_ = false; }
  bool Initialized() const { return initialized_; }
  // `output` becomes the next `length` samples on every channel; silence when not initialised.
  void Generate(size_t length, PLAX_AudioMultiVector& output);

 private:
  // A sine of amplitude 1 in Q14, by recursion.
  struct Oscillator {
    static Oscillator at(int frequency_hz, int rate_hz);
    int next();

    int coefficient_q14 = 0;
    int before_last = 0;
    int last = 0;
  };

  bool initialized_ = false;
  Oscillator low_;
  Oscillator high_;
  int amplitude_q14_ = 0;
};

}  // namespace plax::neteq
