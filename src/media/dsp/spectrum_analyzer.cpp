/*
 * Turns a signal into magnitudes one hop at a time: each step slides the history, windows a copy
 * of it, scales that copy up and transforms it. The history itself stays unscaled, so no gain
 * carries over into the next, overlapping window.
 */
#include "media/dsp/spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "media/dsp/spl/spl.h"

namespace plax {
namespace {

constexpr int kOneQ14 = 1 << 14;

// Flat, with a quarter of a sine wave at each end.
std::vector<int16_t> make_window(size_t length, size_t ramp) {
  std::vector<int16_t> window(length);
  for (size_t i = 0; i < length; ++i) {
    // `length - i` stays above 0, so the first weight is 0 but the last is not. With length 128
    // and ramp 48, indices 48 to 80 have the full weight of 16384.
    const auto rise = static_cast<double>(std::min({i, length - i, ramp})) / ramp;
    window[i] = static_cast<int16_t>(std::lround(kOneQ14 * std::sin(rise * std::numbers::pi / 2)));
  }
  return window;
}

}  // namespace

void SpectrumAnalyzer::Free::operator()(spl::RealFft* fft) const {
  WebRtcSpl_FreeRealFFT(fft);
}

// `samples_` must stay declared before `window_q14_`, whose length and ramp come from it.
SpectrumAnalyzer::SpectrumAnalyzer(int order)
    : samples_(size_t{1} << order),
      window_q14_(make_window(samples_.size(), samples_.size() - hop())) {
  spl::init();
  fft_.reset(WebRtcSpl_CreateRealFFT(order));
}

void SpectrumAnalyzer::Analyze(PcmView pcm, std::span<uint16_t> magnitudes) {
  const auto kept_end = std::shift_left(samples_.begin(), samples_.end(), hop());
  std::ranges::copy(pcm.first(hop()), kept_end);

  Pcm windowed(samples_.size());
  for (size_t i = 0; i < windowed.size(); ++i) {
    windowed[i] = static_cast<int16_t>((window_q14_[i] * samples_[i] + kOneQ14 / 2) >> 14);
  }
  const int16_t peak = WebRtcSpl_MaxAbsValueW16(windowed.data(), windowed.size());
  if (peak == 0 || !fft_) return;
  // A peak of 1000 has 21 shifts in 32 bits and so 5 in 16 bits, which raise it to 32000. A peak
  // of 0 would give -16, hence the return above.
  const int headroom = spl::norm_shift(peak) - 16;
  for (int16_t& sample : windowed) sample = static_cast<int16_t>(sample << headroom);

  std::vector<int16_t> spectrum(windowed.size() + 2);
  WebRtcSpl_RealForwardFFT(fft_.get(), windowed.data(), spectrum.data());
  for (size_t bin = 1; bin < bins(); ++bin) {
    const int64_t re = spectrum[2 * bin];
    const int64_t im = spectrum[2 * bin + 1];
    // Two parts of -32768 sum to 2^31, one more than `INT32_MAX`, so the sum is taken in 64 bits
    // and clipped.
    const auto power = static_cast<int32_t>(std::min<int64_t>(re * re + im * im, INT32_MAX));
    magnitudes[bin] = static_cast<uint16_t>(WebRtcSpl_SqrtFloor(power));
  }
}

}  // namespace plax
