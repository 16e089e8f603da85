// Test signals, and measures by which to judge what became of them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace plax::test {

using Signal = std::vector<int16_t>;
using SignalView = std::span<const int16_t>;

// A steady vowel-like sound: a fundamental and two weaker harmonics, peaking near 11000.
Signal voiced_signal(double pitch_hz, int rate_hz, int length_ms);
// The same with a wandering pitch and level, so that no stretch of it matches another.
Signal melody_signal(int rate_hz, int length_ms);
// Uniform in [-peak, peak], the same for the same seed.
Signal noise_signal(int peak, size_t length, unsigned seed = 1);

double signal_rms(SignalView signal);
// The amplitude of the component at one frequency.
double amplitude_at(SignalView signal, double hz, int rate_hz);
// The strongest frequency between 80 and 400 Hz, to 1 Hz.
int strongest_pitch_hz(SignalView signal, int rate_hz);
// The largest difference between neighbouring samples: a click shows here.
int largest_step(SignalView signal);
// The highest normalised correlation of `piece` with any stretch of `reference`.
double best_match(SignalView piece, SignalView reference);

}  // namespace plax::test
