// What concealment learns from the audio before a gap: its pitch, how voiced it is, and whether it
// was swelling or dying away.
#pragma once

#include <algorithm>
#include <array>

#include "engine/audio/neteq/audio_vector.h"
#include "engine/audio/neteq/format.h"
#include "engine/audio/neteq/shaped_noise.h"

namespace plax::neteq {

// The history that both analyses need: 32 ms.
inline constexpr size_t kExpandHistoryAt8Khz = 256;

// Two estimates of the pitch period, in samples: between 2.5 and 15 ms, and close to each other.
struct Pitch {
  size_t distortion_lag = 0;
  size_t correlation_lag = 0;

  size_t max_lag() const { return std::max(distortion_lag, correlation_lag); }
  // Periods to alternate between, since exact repetition sounds metallic.
  std::array<size_t, 3> lags() const;
};

struct VoiceModel {
  // The end of the history, `max_lag` plus the overlap long, and the same one period earlier at the
  // same level.
  PLAX_AudioVector last_period;
  PLAX_AudioVector earlier_period;
  ShapedNoise unvoiced;
  int voiced_share_q14;
  int mute_slope_q20;
  bool onset;  // the level was rising
};

Pitch find_pitch(SampleView history, Format format);
VoiceModel model_voice(SampleView history, Format format, Pitch pitch);

}  // namespace plax::neteq
