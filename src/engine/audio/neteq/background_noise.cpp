/*
 * Fits a noise model to the tail of the output, separately for each channel, and mixes shaped
 * noise back into concealment. With the voice detector running, its verdict picks the audio to
 * learn from; otherwise an energy threshold does, falling with quiet audio and creeping up when
 * nothing qualifies. Until a channel has a model, nothing is added to it.
 */
#include "engine/audio/neteq/background_noise.h"

#include "engine/audio/neteq/dsp.h"

namespace plax::neteq {
namespace {

constexpr size_t kAnalysisLength = 256;
constexpr size_t kResidualLength = 64;
constexpr size_t kPredictorOrder = 8;
// A signal that is more predictable than this is a tone or a voice, not noise.
constexpr int kMaxPredictionGain = 20;
// Quadruples the threshold in 4 s.
constexpr int64_t kThresholdGrowthQ16 = 229;
constexpr int64_t kMaxThresholdQ16 = int64_t{INT32_MAX} << 16;
constexpr int kFadeOutSlopeAt8KhzQ20 = -32;

}  // namespace

void PLAX_BackgroundNoise::Update(const PLAX_SyncBuffer& output, const PLAX_PostDecodeVad& vad) {
  if (vad.Running() && vad.ActiveSpeech()) return;
  for (size_t c = 0; c < channels_.size(); ++c) {
    Channel& channel = channels_[c];
    const SampleView signal = output.tail(c, kAnalysisLength);
    const int64_t sample_energy = energy(signal) / std::ssize(signal);
    if (vad.Running() || sample_energy < channel.threshold_q16 >> 16) {
      channel.learn(signal, sample_energy);
    } else {
      channel.raise_threshold(sample_energy);
    }
  }
}

void PLAX_BackgroundNoise::Channel::learn(SampleView signal, int64_t sample_energy) {
  // Digital silence says nothing about the noise, and would pull the threshold down to its
  // minimum.
  if (std::ranges::all_of(signal, [](int16_t sample) { return sample == 0; })) return;
  // This happens even if the model is rejected below. At least 1 is kept, because growth by a
  // fraction could not lift a threshold of zero.
  threshold_q16 = std::min(threshold_q16, std::max<int64_t>(sample_energy, 1) << 16);

  auto predictor = fit_predictor(signal, kPredictorOrder);
  if (!predictor || sample_energy == 0) return;
  const double residual = residual_energy(signal, *predictor, kResidualLength);
  // With a sample energy of 1000, a residual below 50 means too predictable, and the former model
  // stays.
  if (kMaxPredictionGain * residual < static_cast<double>(sample_energy)) return;
  model.emplace(signal, std::move(*predictor), residual);
  energy = sample_energy;
  threshold_q16 = sample_energy << 16;
}

// The noise may have grown louder, so the threshold creeps up. It also stays within 60 dB of the
// loudest recent audio.
void PLAX_BackgroundNoise::Channel::raise_threshold(int64_t sample_energy) {
  // The peak decays by 1/1024 per call, so an old loud passage gradually loses its hold on the
  // floor.
  max_energy = std::max(max_energy - (max_energy >> 10), sample_energy);
  // 2^20 is about 60 dB. A peak of 10000000 rounds to a floor of 10.
  const int64_t floor_q16 = ((max_energy + (1 << 19)) >> 20) << 16;
  threshold_q16 = std::clamp(threshold_q16 + ((threshold_q16 * kThresholdGrowthQ16) >> 16),
                             floor_q16, kMaxThresholdQ16);
}

bool PLAX_BackgroundNoise::Initialized() const {
  return std::ranges::any_of(channels_,
                             [](const auto& channel) { return channel.model.has_value(); });
}

void PLAX_BackgroundNoise::mute() {
  for (auto& channel : channels_) channel.gain_q14 = 0;
}

void PLAX_BackgroundNoise::add_to(Samples audio, size_t channel, SampleView white, int slope_q20,
                                  bool too_long) {
  Channel& source = channels_[channel];
  if (mode_ == BackgroundNoiseMode::kOff || !source.model) return;
  if (mode_ == BackgroundNoiseMode::kFade && too_long)
    slope_q20 = kFadeOutSlopeAt8KhzQ20 / format_.fs_mult();

  // The caller must supply at least as many white samples as there is audio.
  PLAX_AudioVector noise = source.model->shape(white.first(audio.size()));
  // The gain reached is kept, so the next block goes on from there without a step.
  source.gain_q14 = RampSignal(noise, source.gain_q14, slope_q20);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = saturate(audio[i] + noise[i]);
}

}  // namespace plax::neteq
