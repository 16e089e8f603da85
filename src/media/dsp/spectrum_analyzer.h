// The magnitude spectrum of a sliding window over a signal, in fixed point. Each window is raised
// to full scale first, so magnitudes tell the shape of the spectrum and not the loudness.
#pragma once

#include <memory>
#include <vector>

#include "media/dsp/pcm.h"

namespace plax {

namespace spl {
struct RealFft;
}

class SpectrumAnalyzer {
 public:
  // Windows of 2^order samples.
  explicit SpectrumAnalyzer(int order);

  size_t bins() const { return samples_.size() / 2; }
  // The new samples that each step takes: 80 for order 7, 160 for order 8.
  size_t hop() const { return samples_.size() * 5 / 8; }

  // Takes the first `hop()` samples of `pcm` and writes `bins()` magnitudes, of which the first is
  // always 0. Digital silence leaves `magnitudes` as they are.
  void Analyze(PcmView pcm, std::span<uint16_t> magnitudes);

 private:
  struct Free {
    void operator()(spl::RealFft* fft) const;
  };

  std::unique_ptr<spl::RealFft, Free> fft_;
  Pcm samples_;
  std::vector<int16_t> window_q14_;
};

}  // namespace plax
