/*
 * Passes equal rates through, sends mono 48 to 16 kHz to a fixed-ratio routine, and resamples
 * anything else channel by channel. The filter states persist between calls, so frames have to
 * come in stream order.
 */
#include "engine/audio/frame_resampler.h"

#include "base/engine_log.h"

namespace plax {

Pcm FrameResampler::convert(PcmView frame, int channels, int from_hz, int to_hz) {
  if (from_hz == to_hz) return {frame.begin(), frame.end()};
  if (channels == 1 && from_hz == 48000 && to_hz == 16000) return convert_48_to_16_khz(frame);

  Pcm converted;
  // Each channel is separated, run through its own resampler so that histories do not mix, and
  // interleaved again.
  Pcm channel(frame.size() / channels);
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < channel.size(); ++i) channel[i] = frame[i * channels + c];
    const Pcm resampled = channel_resamplers_[c].Resample(channel, from_hz, to_hz);
    converted.resize(resampled.size() * channels);
    for (size_t i = 0; i < resampled.size(); ++i) converted[i * channels + c] = resampled[i];
  }
  return converted;
}

Pcm FrameResampler::convert_48_to_16_khz(PcmView mono) {
  constexpr size_t kStepIn = 480, kStepOut = 160;
  if (mono.size() % kStepIn != 0) {
    ELOG(kError,
         "[QAL]VoipAudioSender::PacketSendBuffer, frame size length error, frame_size_length = %zu",
         mono.size_bytes());
  }
  // A frame of 1200 samples makes 2 steps and yields 320; the last 240 are left out.
  const size_t steps = mono.size() / kStepIn;
  Pcm converted(steps * kStepOut);
  int32_t scratch[spl::kResample48To16ScratchWords];
  for (size_t i = 0; i < steps; ++i) {
    WebRtcSpl_Resample48khzTo16khz(&mono[i * kStepIn], &converted[i * kStepOut], &fixed_state_,
                                   scratch);
  }
  return converted;
}

}  // namespace plax
