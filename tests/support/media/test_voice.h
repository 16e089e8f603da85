// Voiced test signals, and measures fine enough to show a click or a change of pitch.
#pragma once

#include "support/media/test_audio.h"

namespace plax::test {

// A steady vowel-like sound: a fundamental and two weaker harmonics, peaking near 11000.
Samples voiced_signal(double pitch_hz, int rate_hz, int length_ms);
// The same with a wandering pitch and level, so that no stretch of it matches another.
Samples melody_signal(int rate_hz, int length_ms);

// The amplitude of the component at one frequency, over the whole signal at once.
double amplitude_at(SampleView signal, double hz, int rate_hz);
// The strongest frequency between 80 and 400 Hz, to 1 Hz.
int strongest_pitch_hz(SampleView signal, int rate_hz);
// The largest difference between neighbouring samples: a click shows here.
int largest_step(SampleView signal);
// The highest normalised correlation of `piece` with any stretch of `reference`.
double best_match(SampleView piece, SampleView reference);

}  // namespace plax::test
