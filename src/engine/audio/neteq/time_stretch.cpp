/*
 * Finds the pitch period in the first channel and cuts or repeats one period in every channel, so
 * that the channels stay aligned. Both Process methods first get a period and a verdict from
 * analyse, and leave the audio as it was unless the verdict is a success. CrossFade then blends
 * the two sides of the join, so that the waveform runs on without a step.
 */
#include "engine/audio/neteq/time_stretch.h"

#include "engine/audio/neteq/dsp.h"
#include "engine/audio/neteq/peak_detection.h"

namespace plax::neteq {
namespace {

using Result = PLAX_TimeStretch::Result;

constexpr int kMinCorrelationQ14 = 14747;  // 0.9
constexpr int64_t kAssumedNoiseEnergy = 75000;
constexpr int64_t kSpeechOverNoise = 8;

bool is_success(Result result) {
  return result == Result::kSuccess || result == Result::kSuccessLowEnergy;
}

}  // namespace

size_t PLAX_TimeStretch::find_period(SampleView signal) const {
  // In samples at 4 kHz.
  constexpr size_t kLength = 110, kWindow = 50, kMinLag = 10, kLags = 50;
  const size_t filter_delay = downsampling_history(format_) / 2 + 1;
  const PLAX_AudioVector downsampled = downsample_to_4khz(signal, format_, kLength, filter_delay);
  // The last 50 samples are compared with windows that start at 50 down to 0, which are lags of 10
  // to 60 samples, or 2.5 to 15 ms. Index 0 stands for the smallest lag, so that lag is added back
  // below.
  std::vector<int32_t> correlation =
      cross_correlation(SampleView(downsampled).last(kWindow), downsampled,
                        kLength - kWindow - kMinLag, kLags + 1, -1);
  return format_.scaled(2 * kMinLag) + PeakDetection(correlation, format_).position;
}

PLAX_TimeStretch::Analysis PLAX_TimeStretch::analyse(const PLAX_AudioMultiVector& audio) const {
  if (audio.Size() < required_length() - format_.scaled(1)) return {0, Result::kTooShort};
  const SampleView signal = audio[0];
  const size_t period = find_period(signal);
  const SampleView both = signal.subspan(pivot() - period, 2 * period);

  const int64_t noise_energy =
      background_noise_.Initialized() ? background_noise_.Energy(0) : kAssumedNoiseEnergy;
  // Quiet sound counts as a pause and skips the periodicity test. Without a noise estimate the
  // limit is 8 * 75000 = 600000 per sample.
  if (energy(both) <= kSpeechOverNoise * noise_energy * std::ssize(both))
    return {period, Result::kSuccessLowEnergy};
  const bool periodic =
      normalized_correlation(both.first(period), both.last(period)) >= kMinCorrelationQ14;
  return {period, periodic ? Result::kSuccess : Result::kNoStretch};
}

Result PLAX_Accelerate::Process(PLAX_AudioMultiVector& audio) const {
  const auto [period, verdict] = analyse(audio);
  if (!is_success(verdict)) return verdict;
  for (size_t c = 0; c < audio.Channels(); ++c) {
    PLAX_AudioVector& samples = audio[c];
    // The fade reads the period that is erased next, so it must come first. With a period of 80 at
    // 8 kHz, 40..119 is blended into 120..199 and then erased, and 240 samples become 160.
    CrossFade(SampleView(samples).subspan(pivot() - period),
              Samples(samples).subspan(pivot(), period));
    samples.erase(samples.begin() + (pivot() - period), samples.begin() + pivot());
  }
  return verdict;
}

Result PLAX_PreemptiveExpand::Process(PLAX_AudioMultiVector& audio, size_t played) const {
  if (audio.Size() <= played + format_.overlap()) return Result::kTooShort;
  const Analysis analysis = analyse(audio);
  if (!is_success(analysis.verdict)) return analysis.verdict;
  // Speech was only found periodic around the pivot; a pause can be stretched anywhere.
  if (analysis.verdict == Result::kSuccess && played > pivot()) return Result::kNoStretch;

  const size_t at = std::max(played, pivot());
  // Fewer samples than a period may follow `at`, and the fade below needs as many as it repeats.
  const size_t period = std::min(analysis.period, audio.Size() - at);
  for (size_t c = 0; c < audio.Channels(); ++c) {
    PLAX_AudioVector& samples = audio[c];
    PLAX_AudioVector repeated(samples.begin() + (at - period), samples.begin() + at);
    // The copy starts like the sound after `at` and ends like the sound before it, so it fits at
    // both ends.
    CrossFade(SampleView(samples).subspan(at), repeated);
    samples.insert(samples.begin() + at, repeated.begin(), repeated.end());
  }
  return analysis.verdict;
}

}  // namespace plax::neteq
