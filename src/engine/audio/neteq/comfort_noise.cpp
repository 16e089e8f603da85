/*
 * Chooses the decoder for a silence descriptor, feeds it, and then draws noise from it block by
 * block. The first block of a period is blended with the end of the sync buffer.
 */
#include "engine/audio/neteq/comfort_noise.h"

#include "engine/audio/neteq/dsp.h"

namespace plax::neteq {
namespace {

CodecType comfort_noise_codec(int rate_hz) {
  switch (rate_hz) {
    case 8000:
      return CodecType::kCng8Khz;
    case 16000:
      return CodecType::kCng16Khz;
    case 32000:
      return CodecType::kCng32Khz;
    default:
      return CodecType::kCng48Khz;
  }
}

}  // namespace

void PLAX_ComfortNoise::UpdateParameters(const PLAX_Packet& descriptor) {
  std::optional<uint8_t> payload_type = descriptor.header.payload_type;
  // A descriptor under another payload type falls back to the noise decoder registered for the
  // output rate; without one it is ignored.
  if (!database_.IsComfortNoise(*payload_type))
    payload_type = database_.GetRtpPayloadType(comfort_noise_codec(format_.rate_hz));
  if (!payload_type) return;
  database_.SetActiveCngDecoder(*payload_type);
  if (auto* decoder = database_.GetActiveCngDecoder()) decoder->UpdateSid(descriptor.payload);
}

PLAX_ComfortNoise::Result PLAX_ComfortNoise::Generate(size_t length,
                                                      PLAX_AudioMultiVector& output) {
  // Done first, so that every failure below leaves silence of the right length.
  output.Zeros(length);
  if (output.Channels() > 1) return Result::kMultiChannel;
  PLAX_AudioDecoderCng* decoder = database_.GetActiveCngDecoder();
  if (!decoder) return Result::kUnknownPayloadType;

  const size_t overlap = new_period_ ? format_.overlap() : 0;
  // With an overlap of 5 and a length of 80, 85 samples are made and the last 80 returned.
  PLAX_AudioVector noise(overlap + length);
  if (!decoder->Generate(noise, new_period_)) return Result::kInternalError;
  overlap_add(sync_buffer_.tail(0, overlap), noise);
  output[0].assign(noise.begin() + overlap, noise.end());
  new_period_ = false;
  return Result::kOk;
}

}  // namespace plax::neteq
