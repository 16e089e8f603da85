/*
 * Builds vowel-like signals from three harmonics and measures pitch, steps and likeness. Both
 * generators shape their samples with vowel() and use no randomness. strongest_pitch_hz() scans
 * with amplitude_at(), and best_match() compares stretches with dot().
 */
#include "support/media/test_voice.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace plax::test {
namespace {

constexpr double kTurn = 2 * std::numbers::pi;

int16_t vowel(double phase, double level) {
  return static_cast<int16_t>(
      level * (8000 * std::sin(phase) + 4000 * std::sin(2 * phase) + 2000 * std::sin(3 * phase)));
}

double dot(SampleView a, SampleView b) {
  // The int64_t start value makes the sum 64 bits wide; two products of full-scale samples would
  // already overflow an int.
  return static_cast<double>(std::inner_product(a.begin(), a.end(), b.begin(), int64_t{0}));
}

}  // namespace

Samples voiced_signal(double pitch_hz, int rate_hz, int length_ms) {
  Samples signal(size_t{1} * rate_hz * length_ms / 1000);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = vowel(kTurn * pitch_hz * i / rate_hz, 1);
  return signal;
}

Samples melody_signal(int rate_hz, int length_ms) {
  Samples signal(size_t{1} * rate_hz * length_ms / 1000);
  double phase = 0;
  for (size_t i = 0; i < signal.size(); ++i) {
    const double seconds = static_cast<double>(i) / rate_hz;
    // The pitch sways between 150 and 290 Hz, and adding up the phase keeps the wave unbroken as
    // it does.
    phase += kTurn * (220 + 70 * std::sin(1.3 * seconds)) / rate_hz;
    signal[i] = vowel(phase, 0.8 + 0.2 * std::sin(7 * seconds));
  }
  return signal;
}

double amplitude_at(SampleView signal, double hz, int rate_hz) {
  const std::complex<double> step = std::polar(1.0, -kTurn * hz / rate_hz);
  std::complex<double> turn = 1, sum = 0;
  for (const double sample : signal) {
    sum += sample * turn;
    // Turning by a fixed step spares a sine and cosine for each sample.
    turn *= step;
  }
  // Divides by the length, so the signal must not be empty.
  return 2 * std::abs(sum) / signal.size();
}

int strongest_pitch_hz(SampleView signal, int rate_hz) {
  std::pair<double, int> best;
  // Pairs compare by amplitude first and then by frequency, so a tie goes to the higher one, and
  // silence gives 400.
  for (int hz = 80; hz <= 400; ++hz) best = std::max(best, {amplitude_at(signal, hz, rate_hz), hz});
  return best.second;
}

int largest_step(SampleView signal) {
  int largest = 0;
  for (size_t i = 1; i < signal.size(); ++i)
    largest = std::max(largest, std::abs(signal[i] - signal[i - 1]));
  return largest;
}

double best_match(SampleView piece, SampleView reference) {
  const double piece_energy = dot(piece, piece);
  double best = 0;
  // A piece longer than the reference gets no turn and scores 0.
  for (size_t at = 0; at + piece.size() <= reference.size(); ++at) {
    const SampleView stretch = reference.subspan(at, piece.size());
    // Dividing by both energies makes loudness drop out: a copy at half volume still scores near
    // 1. The + 1 prevents a division by zero on silence.
    best =
        std::max(best, dot(piece, stretch) / std::sqrt(piece_energy * dot(stretch, stretch) + 1));
  }
  return best;
}

}  // namespace plax::test
