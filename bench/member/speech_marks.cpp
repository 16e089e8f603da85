#include "speech_marks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace plax_bench {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The vowel: harmonics 1 to 4 of the pitch, falling in level as a voice does.
constexpr std::array<double, 4> kVowel = {1.0, 0.7, 0.5, 0.35};
// The mark's harmonics: 5 to 12 (1000 to 2400 Hz) and 13 to 20 (2600 to 4000 Hz), both in the band
// of speech. Weak beside the vowel, so that where one changes the sound stays alike enough to be
// stretched; strong enough to stand far above what coding leaves in the harmonics around them.
constexpr int kLowFirst = 5, kHighFirst = 13, kGroupSize = 8;
constexpr double kMarkLevel = 0.4;
constexpr int kHarmonics = kHighFirst + kGroupSize - 1;
// At a block's start the old mark fades into the new one over 1 ms, as sounds glide in speech.
constexpr int kGlideSamples = kMarkRateHz / 1000;
constexpr double kFullScale = 5500;

constexpr int kRunWindows = 1 + (kHeardSpanSamples - kReadWindowSamples) / kReadStepSamples;
// A group's strongest harmonic must stand this far above its next one, and the vowel and the two
// marking harmonics must hold this share of the window's energy: noise, or two blocks blended,
// show no mark.
constexpr double kDominance = 8;
constexpr double kSignalShare = 0.8;

// Syllables: the level rises and falls four times a second, never to silence, so that voice
// detection keeps sending.
double level(int64_t sample) {
  return kFullScale * (0.65 + 0.35 * std::sin(2 * kPi * 4.0 * double(sample) / kMarkRateHz));
}

// Spread phases keep the peaks of the sum low.
double phase(int harmonic) {
  return kPi * harmonic * harmonic / kHarmonics;
}

// The harmonics of a mark. Marks run along the rows of an 8 x 8 grid, every other row backwards,
// so that consecutive marks (63 and 0 too) differ in one harmonic only, and that by a step or two:
// the codec follows a formant that moves a little far better than one that jumps.
constexpr std::array<int, kGroupSize> kRowHarmonics = {0, 2, 4, 6, 7, 5, 3, 1};

struct MarkHarmonics {
  int low;
  int high;
};

MarkHarmonics harmonics_of(int mark) {
  const int row = mark / kGroupSize, column = mark % kGroupSize;
  return {kLowFirst + (row % 2 == 0 ? column : kGroupSize - 1 - column),
          kHighFirst + kRowHarmonics[size_t(row)]};
}

// The mark of the strongest harmonics, counted from the first of their groups.
int mark_of(int low_index, int high_index) {
  const int row = int(std::find(kRowHarmonics.begin(), kRowHarmonics.end(), high_index) -
                      kRowHarmonics.begin());
  const int column = row % 2 == 0 ? low_index : kGroupSize - 1 - low_index;
  return row * kGroupSize + column;
}

double tone(int harmonic, int64_t sample) {
  return std::sin(2 * kPi * harmonic * kPitchHz * double(sample) / kMarkRateHz + phase(harmonic));
}

// The energy in a window of one harmonic of the pitch, which falls on a frequency bin of it.
double harmonic_energy(const double* samples, int harmonic) {
  const double coefficient = 2 * std::cos(2 * kPi * harmonic * kPitchHz / kMarkRateHz);
  double previous = 0, before = 0;
  for (int i = 0; i < kReadWindowSamples; ++i) {
    const double current = samples[i] + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  // Parseval: a tone of power P in the Goertzel sense carries 2 P / N of the window's energy.
  const double power = previous * previous + before * before - coefficient * previous * before;
  return 2 * power / kReadWindowSamples;
}

// The strongest harmonic of a group, if it stands out, and its energy.
struct Strongest {
  int index = -1;
  double energy = 0;
};

Strongest strongest(const std::array<double, kHarmonics + 1>& energies, int first) {
  const auto group = std::span(energies).subspan(size_t(first), kGroupSize);
  const auto best = std::max_element(group.begin(), group.end());
  double second = 0;
  for (auto it = group.begin(); it != group.end(); ++it) {
    if (it != best) second = std::max(second, *it);
  }
  if (*best <= 0 || *best < kDominance * second) return {};
  return {int(best - group.begin()), *best};
}

}  // namespace

std::vector<int16_t> MarkedBlock(uint32_t number) {
  const MarkHarmonics mark = harmonics_of(int(number % kMarkCount));
  const MarkHarmonics before = harmonics_of(int((number + kMarkCount - 1) % kMarkCount));
  std::vector<int16_t> block(kMarkBlockSamples);
  // The phase runs on over the whole stream, as a voice would.
  const int64_t start = int64_t(number) * kMarkBlockSamples;
  for (int i = 0; i < kMarkBlockSamples; ++i) {
    const int64_t sample = start + i;
    double value = 0;
    for (size_t h = 0; h < kVowel.size(); ++h) value += kVowel[h] * tone(int(h) + 1, sample);
    const double now = i < kGlideSamples && number > 0 ? double(i) / kGlideSamples : 1;
    const auto marking = [&](MarkHarmonics harmonics) {
      return tone(harmonics.low, sample) + tone(harmonics.high, sample);
    };
    value += kMarkLevel * (now * marking(mark) + (1 - now) * marking(before));
    block[size_t(i)] = int16_t(std::lround(level(sample) * value));
  }
  return block;
}

void MarkListener::Add(const int16_t* samples, size_t count) {
  pending_.insert(pending_.end(), samples, samples + count);
  size_t start = 0;
  while (pending_.size() - start >= size_t(kReadWindowSamples)) {
    const int mark = Read(pending_.data() + start);
    run_windows_ = mark >= 0 && mark == reading_ ? run_windows_ + 1 : mark >= 0;
    reading_ = mark;
    if (run_windows_ == kRunWindows && mark != last_heard_) {
      last_heard_ = mark;
      on_mark_(mark);
    }
    start += kReadStepSamples;
  }
  pending_.erase(pending_.begin(), pending_.begin() + long(start));
}

int MarkListener::Read(const int16_t* window) {
  std::array<double, kReadWindowSamples> samples;
  double energy = 0;
  for (int i = 0; i < kReadWindowSamples; ++i) {
    samples[size_t(i)] = window[i];
    energy += double(window[i]) * window[i];
  }
  if (energy <= 0) return -1;
  std::array<double, kHarmonics + 1> energies{};
  for (int h = 1; h <= kHarmonics; ++h) energies[size_t(h)] = harmonic_energy(samples.data(), h);
  const Strongest low = strongest(energies, kLowFirst);
  const Strongest high = strongest(energies, kHighFirst);
  if (low.index < 0 || high.index < 0) return -1;
  double vowel = 0;
  for (size_t h = 1; h <= kVowel.size(); ++h) vowel += energies[h];
  if (vowel + low.energy + high.energy < kSignalShare * energy) return -1;
  return mark_of(low.index, high.index);
}

std::set<int64_t> InTurn(const std::vector<int64_t>& heard_in_order) {
  std::set<int64_t> in_turn;
  for (size_t i = 0; i < heard_in_order.size(); ++i) {
    const int64_t block = heard_in_order[i];
    const bool after_lower = i == 0 || heard_in_order[i - 1] < block;
    const bool before_higher = i + 1 == heard_in_order.size() || heard_in_order[i + 1] > block;
    if (after_lower && before_higher) in_turn.insert(block);
  }
  return in_turn;
}

}  // namespace plax_bench
