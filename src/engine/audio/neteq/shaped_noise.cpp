/*
 * Fits a linear predictor to audio and drives it with white noise, scaled to the energy that the
 * predictor leaves over. One predictor from fit_predictor can serve both residual_energy and
 * ShapedNoise, whose filter state joins successive calls to shape.
 */
#include "engine/audio/neteq/shaped_noise.h"

#include <bit>
#include <cmath>

#include "engine/audio/neteq/dsp.h"
#include "media/dsp/spl/spl.h"

namespace plax::neteq {

std::optional<PLAX_AudioVector> fit_predictor(SampleView signal, size_t order) {
  const auto total = static_cast<uint64_t>(energy(signal));
  if (total == 0) return std::nullopt;
  // Scales the energy, the largest of these sums, to fit 31 bits: a total of 2^40 has a width of
  // 41, is shifted by 10 and becomes 2^30.
  const int shift = std::max(static_cast<int>(std::bit_width(total)) - 31, 0);
  std::vector<int32_t> autocorrelation(order + 1);
  for (size_t lag = 0; lag <= order; ++lag)
    autocorrelation[lag] = static_cast<int32_t>(dot_product(signal.subspan(lag), signal) >> shift);

  PLAX_AudioVector predictor(order + 1);
  PLAX_AudioVector reflection(order);
  if (!WebRtcSpl_LevinsonDurbin(autocorrelation.data(), predictor.data(), reflection.data(), order))
    return std::nullopt;
  return predictor;
}

double residual_energy(SampleView signal, SampleView predictor, size_t length) {
  PLAX_AudioVector residual(length);
  // The filter also reads the predictor.size() - 1 samples before the last `length`, so `signal`
  // must hold that many more.
  WebRtcSpl_FilterMAFastQ12(signal.last(length).data(), residual.data(), predictor.data(),
                            predictor.size(), length);
  return static_cast<double>(energy(residual)) / static_cast<double>(length);
}

ShapedNoise::ShapedNoise(SampleView signal, PLAX_AudioVector predictor, double residual_energy)
    : predictor_(std::move(predictor)), gain_q8_(std::lround(256 * std::sqrt(residual_energy))) {
  append(state_, signal.last(predictor_.size() - 1));
}

PLAX_AudioVector ShapedNoise::shape(SampleView white) {
  PLAX_AudioVector excitation(white.size());
  std::ranges::transform(white, excitation.begin(), [&](int16_t sample) {
    // Q13 times Q8 gives Q21, and adding 2^20 rounds to nearest: 8192 at a gain of 2560 yields 10.
    return saturate((sample * gain_q8_ + (1 << 20)) >> 21);
  });

  const size_t order = state_.size();
  // The recursive filter reads its past output from just before the write position, so the state
  // has to sit there.
  PLAX_AudioVector out = state_;
  out.resize(order + white.size());
  WebRtcSpl_FilterARFastQ12(excitation.data(), out.data() + order, predictor_.data(),
                            predictor_.size(), excitation.size());
  std::copy(out.end() - order, out.end(), state_.begin());
  out.erase(out.begin(), out.begin() + order);
  return out;
}

}  // namespace plax::neteq
