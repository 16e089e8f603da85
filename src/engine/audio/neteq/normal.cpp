/*
 * Plays decoded audio by scaling it in place with per-channel Q14 gains and, right after
 * concealment or comfort noise, cross-fading from the sound that preceded it. The previous mode
 * picks the path. The caller holds the gains, so a recovery that one block leaves unfinished can
 * go on in the next.
 */
#include "engine/audio/neteq/normal.h"

namespace plax::neteq {
namespace {

// In samples at 8 kHz.
constexpr size_t kBlendLength = 8;
constexpr size_t kLevelLength = 64;
constexpr int kRecoveryStepQ14 = 64;

}  // namespace

void PLAX_Normal::Process(PLAX_AudioMultiVector& audio, Mode previous_mode,
                          std::span<int> gains_q14) {
  if (audio.Empty()) return;
  if (previous_mode == Mode::Expand) {
    follow_concealment(audio, gains_q14);
  } else if (previous_mode == Mode::Cng) {
    gains_q14[0] = kUnityQ14;
    follow_comfort_noise(audio[0]);
  } else {
    for (size_t c = 0; c < format_.channels; ++c) recover_level(audio[c], gains_q14[c]);
  }
}

void PLAX_Normal::follow_concealment(PLAX_AudioMultiVector& audio, std::span<int> gains_q14) {
  const PLAX_AudioMultiVector concealed = expand_.final_period();
  expand_.Reset();
  // Background energy is multiplied by this same count, so both sides of the comparison cover
  // equally many samples even when the block is short.
  const size_t measured = std::min(format_.scaled(kLevelLength), audio.Size());
  for (size_t c = 0; c < format_.channels; ++c) {
    // Start where the concealment had faded to, but not below the background noise.
    const int noise_gain_q14 =
        attenuation_to_match(energy(SampleView(audio[c]).first(measured)),
                             background_noise_.Energy(c) * static_cast<int64_t>(measured));
    gains_q14[c] = std::max((gains_q14[c] * expand_.MuteFactor(c)) >> 14, noise_gain_q14);
    recover_level(audio[c], gains_q14[c]);
    blend_in(concealed[c], audio[c]);
  }
}

void PLAX_Normal::follow_comfort_noise(Samples audio) {
  PLAX_AudioDecoderCng* decoder = database_.GetActiveCngDecoder();
  PLAX_AudioVector noise(format_.scaled(kBlendLength));
  if (decoder && decoder->Generate(noise, false)) blend_in(noise, audio);
}

void PLAX_Normal::recover_level(Samples audio, int& gain_q14) const {
  // The step shrinks as the rate grows: 4096 for a multiplier of 1, 2048 for 2. Division comes
  // first, so 6 gives 10 << 6 = 640.
  gain_q14 = RampSignal(audio, gain_q14, (kRecoveryStepQ14 / format_.fs_mult()) << 6);
}

void PLAX_Normal::blend_in(SampleView previous, Samples audio) const {
  const size_t length = format_.scaled(kBlendLength);
  // At 8 samples the step is 2048.
  const int step_q14 = kUnityQ14 / static_cast<int>(length);
  CrossFade(previous, audio.first(std::min(length, audio.size())), kUnityQ14 - step_q14, step_q14);
}

}  // namespace plax::neteq
