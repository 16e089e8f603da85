// Learns each channel's background noise from the quiet parts of the output, and plays it back
// under concealment.
#pragma once

#include <optional>
#include <vector>

#include "engine/audio/neteq/codes.h"
#include "engine/audio/neteq/post_decode_vad.h"
#include "engine/audio/neteq/shaped_noise.h"
#include "engine/audio/neteq/sync_buffer.h"

namespace plax::neteq {

class PLAX_BackgroundNoise {
 public:
  PLAX_BackgroundNoise(Format format, BackgroundNoiseMode mode)
      : format_(format), mode_(mode), channels_(format.channels) {}

  void Update(const PLAX_SyncBuffer& output, const PLAX_PostDecodeVad& vad);

  bool Initialized() const;
  // Per sample.
  int64_t Energy(size_t channel) const { return channels_[channel].energy; }

  // A concealment starts: the noise has to fade in from silence.
  void mute();
  // Adds noise made from `white` to `audio`. It fades in by `slope_q20` per sample, unless
  // concealment has gone on `too_long` and the mode is to fade out.
  void add_to(Samples audio, size_t channel, SampleView white, int slope_q20, bool too_long);

 private:
  struct Channel {
    void learn(SampleView signal, int64_t sample_energy);
    void raise_threshold(int64_t sample_energy);

    std::optional<ShapedNoise> model;
    int64_t energy = 2500;
    int64_t max_energy = 0;
    // Without the voice detector, whatever is quieter than this is taken for noise.
    int64_t threshold_q16 = int64_t{500000} << 16;
    int gain_q14 = 0;
  };

  Format format_;
  BackgroundNoiseMode mode_;
  std::vector<Channel> channels_;
};

}  // namespace plax::neteq
