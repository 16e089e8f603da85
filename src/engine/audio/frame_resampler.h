// Brings the successive frames of one interleaved stream to the encoder's rate. Not thread-safe.
#pragma once

#include <array>

#include "media/dsp/resampler_pool.h"
#include "media/dsp/spl/spl.h"

namespace plax {

class FrameResampler {
 public:
  static constexpr int kMaxChannels = 2;

  FrameResampler() { WebRtcSpl_ResetResample48khzTo16khz(&fixed_state_); }

  // Works in steps of 10 ms; a rest is dropped.
  Pcm convert(PcmView frame, int channels, int from_hz, int to_hz);

 private:
  // The usual case, which a call switches in and out of as its bandwidth changes.
  Pcm convert_48_to_16_khz(PcmView mono);

  spl::Resample48To16State fixed_state_;
  std::array<ResamplerPool, kMaxChannels> channel_resamplers_;
};

}  // namespace plax
