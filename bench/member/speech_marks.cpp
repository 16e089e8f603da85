#include "speech_marks.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace plax_bench {
namespace {

constexpr double kPi = 3.14159265358979323846;
// 200 Hz apart: a 20 ms window resolves them, and both groups lie in the band of speech.
constexpr std::array<int, 8> kLowTones = {400, 600, 800, 1000, 1200, 1400, 1600, 1800};
constexpr std::array<int, 8> kHighTones = {2200, 2400, 2600, 2800, 3000, 3200, 3400, 3600};
// The listener looks every 2.5 ms at the last 20 ms.
constexpr int kStepSamples = kMarkBlockSamples / 8;
// A group's strongest tone must stand this far above its next one, and both tones must hold this
// share of the window's energy.
constexpr double kDominance = 8;
constexpr double kToneShare = 0.6;

// Syllables: the level rises and falls four times a second, never to silence, so that voice
// detection keeps sending.
double envelope(uint32_t block) {
  return 0.65 + 0.35 * std::sin(2 * kPi * 4.0 * block / 50.0);
}

const std::array<double, kMarkBlockSamples>& hann() {
  static const auto window = [] {
    std::array<double, kMarkBlockSamples> values{};
    for (int i = 0; i < kMarkBlockSamples; ++i) {
      values[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / (kMarkBlockSamples - 1));
    }
    return values;
  }();
  return window;
}

double goertzel(const double* samples, int frequency_hz) {
  const double coefficient = 2 * std::cos(2 * kPi * frequency_hz / kMarkRateHz);
  double previous = 0, before = 0;
  for (int i = 0; i < kMarkBlockSamples; ++i) {
    const double current = samples[i] + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  return previous * previous + before * before - coefficient * previous * before;
}

// The index of the strongest tone of a group, if it stands out; and its power.
struct Strongest {
  int index = -1;
  double power = 0;
};

Strongest strongest(const double* samples, const std::array<int, 8>& tones) {
  std::array<double, 8> power{};
  for (size_t i = 0; i < tones.size(); ++i) power[i] = goertzel(samples, tones[i]);
  const auto best = std::max_element(power.begin(), power.end());
  double second = 0;
  for (auto it = power.begin(); it != power.end(); ++it) {
    if (it != best) second = std::max(second, *it);
  }
  if (*best < kDominance * second) return {};
  return {int(best - power.begin()), *best};
}

}  // namespace

std::vector<int16_t> MarkedBlock(uint32_t number) {
  const int mark = int(number % kMarkCount);
  const double low = kLowTones[mark % 8], high = kHighTones[mark / 8];
  const double level = 9000 * envelope(number);
  std::vector<int16_t> block(kMarkBlockSamples);
  // The phase runs on over the whole stream, as a voice would.
  const int64_t start = int64_t(number) * kMarkBlockSamples;
  for (int i = 0; i < kMarkBlockSamples; ++i) {
    const double t = double(start + i) / kMarkRateHz;
    block[i] = int16_t(level * (std::sin(2 * kPi * low * t) + 0.7 * std::sin(2 * kPi * high * t)));
  }
  return block;
}

void MarkListener::Add(const int16_t* samples, size_t count) {
  pending_.insert(pending_.end(), samples, samples + count);
  size_t start = 0;
  while (pending_.size() - start >= size_t(kMarkBlockSamples)) {
    Listen(pending_.data() + start);
    start += kStepSamples;
  }
  pending_.erase(pending_.begin(), pending_.begin() + long(start));
}

void MarkListener::Listen(const int16_t* window) {
  std::array<double, kMarkBlockSamples> weighted;
  double energy = 0;
  for (int i = 0; i < kMarkBlockSamples; ++i) {
    weighted[i] = window[i] * hann()[i];
    energy += weighted[i] * weighted[i];
  }
  if (energy <= 0) return;
  const Strongest low = strongest(weighted.data(), kLowTones);
  const Strongest high = strongest(weighted.data(), kHighTones);
  if (low.index < 0 || high.index < 0) return;
  // Parseval: a tone of power P in the Goertzel sense carries 2 P / N of the window's energy.
  const double share = 2 * (low.power + high.power) / kMarkBlockSamples / energy;
  if (share < kToneShare) return;
  const int mark = high.index * 8 + low.index;
  if (mark == last_mark_) return;
  last_mark_ = mark;
  on_mark_(mark);
}

}  // namespace plax_bench
