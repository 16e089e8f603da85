// Test signals in mono 16-bit PCM, and measures of what became of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace plax::test {

using Samples = std::vector<int16_t>;
using SampleView = std::span<const int16_t>;

// A sine wave that goes on without a break from call to call.
class Tone {
 public:
  Tone(double frequency_hz, int rate_hz, double amplitude = 10000)
      : frequency_hz_(frequency_hz), rate_hz_(rate_hz), amplitude_(amplitude) {}

  Samples next_samples(size_t count);
  Samples next_ms(int length_ms) { return next_samples(int64_t{rate_hz_} * length_ms / 1000); }

 private:
  double frequency_hz_;
  int rate_hz_;
  double amplitude_;
  int64_t position_ = 0;
};

Samples white_noise(size_t count, int amplitude, uint32_t seed = 1);

// Syllables of a voiced sound with a wandering pitch. Noise suppression removes a steady tone and
// voice detection ignores it; this gets through both.
Samples speech_like(int rate_hz, int length_ms, uint32_t seed = 1);

void append(Samples& samples, SampleView more);
Samples interleave(SampleView left, SampleView right);

double rms(SampleView samples);
// How much weaker `after` is than `before`.
double attenuation_db(SampleView before, SampleView after);

// The amplitude of one frequency, averaged over windows of 20 ms, so that jumps of phase (from a
// jitter buffer, say) do not cancel it. Tones must lie 100 Hz apart to be told from each other.
double tone_amplitude(SampleView samples, int rate_hz, double frequency_hz);
// The part of the signal's power, from 0 to 1, that lies at that frequency.
double tone_share(SampleView samples, int rate_hz, double frequency_hz);

// When the signal first reaches that magnitude.
std::optional<double> onset_ms(SampleView samples, int rate_hz, int threshold);

}  // namespace plax::test
