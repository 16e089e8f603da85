/*
 * Generates repeatable 16-bit signals and measures the level, frequency content and onset of given
 * samples. Random signals take a seed, and Tone keeps its position between calls. tone_amplitude()
 * and tone_share() both rest on window_amplitudes(), which measures one frequency window by
 * window; tone_share() and attenuation_db() relate their results to rms().
 */
#include "support/media/test_audio.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace plax::test {
namespace {

constexpr double kTurn = 2 * std::numbers::pi;

std::vector<double> window_amplitudes(SampleView samples, int rate_hz, double frequency_hz) {
  // A window is 20 ms, 960 samples at 48000 Hz; a shorter signal is one window of its own length.
  // A tail that does not fill a window is ignored.
  const size_t window = std::min<size_t>(rate_hz / 50, samples.size());
  std::vector<double> amplitudes;
  for (; window > 0 && samples.size() >= window; samples = samples.subspan(window)) {
    std::complex<double> sum;
    for (size_t i = 0; i < window; ++i) {
      sum += std::polar(1.0, kTurn * frequency_hz * i / rate_hz) * static_cast<double>(samples[i]);
    }
    // A sine of amplitude A over whole cycles sums to A * window / 2, whatever its phase, hence
    // the factor 2 / window.
    amplitudes.push_back(2 * std::abs(sum) / window);
  }
  return amplitudes;
}

}  // namespace

Samples Tone::next_samples(size_t count) {
  Samples samples(count);
  for (int16_t& sample : samples) {
    // Computed from the running sample count, not added up, so rounding errors do not build up
    // over a long tone.
    const double phase = kTurn * frequency_hz_ * position_++ / rate_hz_;
    sample = static_cast<int16_t>(std::lround(amplitude_ * std::sin(phase)));
  }
  return samples;
}

Samples white_noise(size_t count, int amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-amplitude, amplitude);
  Samples samples(count);
  for (int16_t& sample : samples) sample = static_cast<int16_t>(value(random));
  return samples;
}

Samples speech_like(int rate_hz, int length_ms, uint32_t seed) {
  constexpr int kHarmonics = 14;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> between(0, 1);
  Samples samples;
  // Widened first, since 48000 Hz times 60000 ms does not fit an int.
  const size_t length = int64_t{rate_hz} * length_ms / 1000;
  double phase = 0;
  while (samples.size() < length) {
    // A syllable lasts 150 to 350 ms, starts at 110 to 210 Hz and glides by up to 30 Hz either
    // way. The order of the three draws is part of what a seed yields.
    const auto syllable = static_cast<int>(rate_hz * (0.15 + 0.2 * between(random)));
    const double pitch_hz = 110 + 100 * between(random);
    const double glide_hz = 60 * (between(random) - 0.5);
    for (int i = 0; i < syllable; ++i) {
      const double progress = static_cast<double>(i) / syllable;
      // Added up because the pitch changes; phase taken from the index would jump.
      phase += kTurn * (pitch_hz + glide_hz * progress) / rate_hz;
      double value = 0;
      for (int n = 1; n <= kHarmonics; ++n) value += std::sin(n * phase) / n;
      // The half sine brings each syllable from zero back to zero, so the joins do not click. The
      // harmonics sum to less than 2, which keeps peaks below 14000.
      samples.push_back(static_cast<int16_t>(7000 * value * std::sin(progress * kTurn / 2)));
    }
  }
  samples.resize(length);
  return samples;
}

void append(Samples& samples, SampleView more) {
  samples.insert(samples.end(), more.begin(), more.end());
}

Samples interleave(SampleView left, SampleView right) {
  Samples both;
  for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    both.insert(both.end(), {left[i], right[i]});
  }
  return both;
}

double rms(SampleView samples) {
  double energy = 0;
  for (double sample : samples) energy += sample * sample;
  return samples.empty() ? 0 : std::sqrt(energy / samples.size());
}

double attenuation_db(SampleView before, SampleView after) {
  constexpr double kRoundingNoise = 0.29;
  // The floor keeps the result finite when `after` is silent: an rms of 10000 before then gives
  // about 91 dB.
  return 20 * std::log10(rms(before) / std::max(rms(after), kRoundingNoise));
}

double tone_amplitude(SampleView samples, int rate_hz, double frequency_hz) {
  const auto amplitudes = window_amplitudes(samples, rate_hz, frequency_hz);
  double mean = 0;
  for (double amplitude : amplitudes) mean += amplitude / amplitudes.size();
  return mean;
}

double tone_share(SampleView samples, int rate_hz, double frequency_hz) {
  const auto amplitudes = window_amplitudes(samples, rate_hz, frequency_hz);
  double power = 0;
  // A sine of amplitude a has power a * a / 2: for 10000 that is 5e7, the square of its rms of
  // 7071, so a pure tone has a share of 1.
  for (double amplitude : amplitudes) power += amplitude * amplitude / 2 / amplitudes.size();
  const double level = rms(samples);
  return level > 0 ? power / (level * level) : 0;
}

std::optional<double> onset_ms(SampleView samples, int rate_hz, int threshold) {
  const auto first =
      std::ranges::find_if(samples, [&](int sample) { return std::abs(sample) >= threshold; });
  if (first == samples.end()) return std::nullopt;
  return 1000.0 * (first - samples.begin()) / rate_hz;
}

}  // namespace plax::test
