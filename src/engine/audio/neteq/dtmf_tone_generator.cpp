/*
 * Synthesizes telephone key tones as the sum of two recursive oscillators. Init picks the
 * frequencies and the gain and restarts both; Generate then advances them sample by sample. Their
 * state lasts between calls, so consecutive blocks join without a jump in phase.
 */
#include "engine/audio/neteq/dtmf_tone_generator.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "engine/audio/neteq/dsp.h"
#include "engine/audio/neteq/dtmf_buffer.h"

namespace plax::neteq {
namespace {

constexpr std::pair<int, int> kFrequenciesHz[DtmfEvent::kMaxEventNo + 1] = {
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336},
    {770, 1477}, {852, 1209}, {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477},
    {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633},
};
constexpr int kFullAmplitudeQ14 = 16141;
constexpr int kMinus3DbQ15 = 23171;

int rounded(double value) {
  return static_cast<int>(std::lround(value));
}

}  // namespace

// The recursion is sin(x + step) = 2 cos(step) sin(x) - sin(x - step). Starting from 0 with
// sin(step) before it, the first value is -sin(step), so the wave begins close to zero.
PLAX_DtmfToneGenerator::Oscillator PLAX_DtmfToneGenerator::Oscillator::at(int frequency_hz,
                                                                          int rate_hz) {
  const double step = 2 * std::numbers::pi * frequency_hz / rate_hz;
  return {rounded(2 * kUnityQ14 * std::cos(step)), rounded(kUnityQ14 * std::sin(step)), 0};
}

int PLAX_DtmfToneGenerator::Oscillator::next() {
  before_last = std::exchange(last, saturate(multiply_q14(last, coefficient_q14) - before_last));
  return last;
}

bool PLAX_DtmfToneGenerator::Init(int rate_hz, unsigned event_no, unsigned attenuation_db) {
  // A failed call also silences a generator that was running.
  initialized_ = event_no <= DtmfEvent::kMaxEventNo && attenuation_db <= DtmfEvent::kMaxVolume;
  if (!initialized_) return false;
  if (!is_supported_rate(rate_hz)) rate_hz = 16000;
  low_ = Oscillator::at(kFrequenciesHz[event_no].first, rate_hz);
  high_ = Oscillator::at(kFrequenciesHz[event_no].second, rate_hz);
  // An attenuation of 20 dB is a tenth: 16141 becomes 1614.
  amplitude_q14_ = rounded(kFullAmplitudeQ14 * std::pow(10, attenuation_db / -20.0));
  return true;
}

void PLAX_DtmfToneGenerator::Generate(size_t length, PLAX_AudioMultiVector& output) {
  output.Zeros(length);
  if (!initialized_) return;
  for (auto& sample : output[0]) {
    const int sum = high_.next() + ((kMinus3DbQ15 * low_.next() + 16384) >> 15);
    sample = saturate(multiply_q14(sum, amplitude_q14_));
  }
  // Copied, because running the oscillators again would yield later samples.
  for (size_t c = 1; c < output.Channels(); ++c) output[c] = output[0];
}

}  // namespace plax::neteq
