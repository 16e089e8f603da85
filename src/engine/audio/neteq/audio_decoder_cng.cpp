/*
 * Turns silence descriptors into a target energy and spectrum, then makes noise by running random
 * excitation through an all-pole filter. A descriptor changes only the targets; the values in use
 * move part of the way towards them on each generating call. The seed and filter memories live in
 * the same state, so successive blocks join up.
 */
#include "engine/audio/neteq/audio_decoder_cng.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/neteq/dsp.h"
#include "media/dsp/spl/spl.h"

namespace plax::neteq {
namespace {

constexpr size_t kOrder = PLAX_AudioDecoderCng::kOrder;
constexpr int kQuietestLevelDbov = 93;
constexpr double kFullScaleEnergy = 1081109975;

// Reflection coefficients (Q15) to a direct-form filter (Q12).
std::array<int16_t, kOrder + 1> step_up(const std::array<int16_t, kOrder>& reflection) {
  std::array<int16_t, kOrder + 1> filter{kUnityQ12};
  for (size_t m = 0; m < kOrder; ++m) {
    // The copy is needed because each new coefficient mixes two old ones, one of which the loop
    // may already have overwritten.
    const auto lower = filter;
    for (size_t i = 1; i <= m; ++i)
      filter[i] = saturate(lower[i] + ((lower[m + 1 - i] * reflection[m] + 16384) >> 15));
    filter[m + 1] = saturate((reflection[m] + 4) >> 3);
  }
  return filter;
}

// The Q13 gain on the excitation that gives the filter's output this energy.
int16_t excitation_gain(const std::array<int16_t, kOrder>& reflection, int32_t energy) {
  int32_t residual_q13 = 8192;
  // Each stage leaves 1 - k² of the energy. With k = 16384 (0.5), 8192 becomes 6143, about three
  // quarters.
  for (const int k : reflection)
    residual_q13 = (std::max(32767 - ((k * k) >> 15), 0) * residual_q13) >> 15;
  const int32_t residual_gain = (WebRtcSpl_Sqrt(residual_q13) << 6) * 3 / 2;
  return saturate((residual_gain * WebRtcSpl_Sqrt(energy)) >> 12);
}

}  // namespace

void PLAX_AudioDecoderCng::UpdateSid(ByteView descriptor) {
  if (descriptor.empty()) return;
  const int level_dbov = std::min<int>(descriptor[0], kQuietestLevelDbov);
  const auto half_energy =
      static_cast<int32_t>(std::lround(kFullScaleEnergy * std::pow(10, -level_dbov / 10.0)) >> 1);
  state_.target_energy = half_energy + (half_energy >> 2);

  // Senders of the full order write signed coefficients; the others offset them by 127.
  const ByteView coefficients = descriptor.subspan(1, std::min(descriptor.size() - 1, kOrder));
  // Coefficients that a shorter descriptor leaves out must be zero, not left over from the last
  // one.
  state_.target_reflection = {};
  std::ranges::transform(coefficients, state_.target_reflection.begin(), [&](uint8_t byte) {
    // An offset byte of 127 gives 0, while 255 gives 32768, which saturates to 32767.
    return saturate((coefficients.size() == kOrder ? static_cast<int8_t>(byte) : byte - 127) * 256);
  });
}

bool PLAX_AudioDecoderCng::Generate(Samples out, bool new_period) {
  // The scratch arrays below are of fixed size, so this has to come before any state changes.
  if (out.size() > kMaxLength) return false;

  // A new period moves the spectrum 40% of the way to its target, later calls 20%.
  const int kept_q15 = new_period ? 19661 : 26214;
  const int taken_q15 = new_period ? 13107 : 6553;
  // Halving before adding keeps the sum within 32 bits.
  state_.used_energy = state_.used_energy / 2 + state_.target_energy / 2;
  for (size_t i = 0; i < kOrder; ++i) {
    state_.used_reflection[i] = saturate(((state_.used_reflection[i] * kept_q15) >> 15) +
                                         ((state_.target_reflection[i] * taken_q15) >> 15));
  }

  const int gain_q13 = excitation_gain(state_.used_reflection, state_.used_energy);
  std::array<int16_t, kMaxLength> excitation;
  for (size_t i = 0; i < out.size(); ++i)
    excitation[i] = saturate(((WebRtcSpl_RandN(&state_.seed) >> 1) * gain_q13) >> 13);

  const auto filter = step_up(state_.used_reflection);
  std::array<int16_t, kMaxLength> out_low;
  WebRtcSpl_FilterAR(filter.data(), filter.size(), excitation.data(), out.size(),
                     state_.filter_state.data(), kOrder, state_.filter_state_low.data(), kOrder,
                     out.data(), out_low.data(), out.size());
  return true;
}

}  // namespace plax::neteq
