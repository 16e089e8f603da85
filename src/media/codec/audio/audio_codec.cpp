/*
 * Picks the codec classes for a codec type from a constant table and prepares an encoder or
 * decoder in the caller's pointer. Both check functions replace the object when it does not fit
 * and then call its `Init`, whose result they return. After a failed `Init` the pointer still
 * holds the object, so the return value, not the pointer, tells whether it can be used.
 */
#include "media/codec/audio/audio_codec.h"

#include "base/engine_log.h"
#include "media/codec/audio/g711_codec.h"
#include "media/codec/audio/g722_codec.h"
#include "media/codec/audio/ilbc_codec.h"
#include "media/codec/audio/opus_decoder.h"
#include "media/codec/audio/opus_encoder.h"

namespace plax {
namespace {

struct Codec {
  AudioCodecType type;
  const char* name;
  std::unique_ptr<PLaxAudioEncoderBase> (*make_encoder)();
  std::unique_ptr<PLaxAudioDecoderBase> (*make_decoder)();
};

template <typename Encoder, typename Decoder>
constexpr Codec describe(AudioCodecType type, const char* name) {
  // Lambdas without captures convert to plain function pointers, which lets the table be
  // `constexpr`.
  return {type, name,
          []() -> std::unique_ptr<PLaxAudioEncoderBase> { return std::make_unique<Encoder>(); },
          []() -> std::unique_ptr<PLaxAudioDecoderBase> { return std::make_unique<Decoder>(); }};
}

constexpr Codec kCodecs[] = {
    describe<G711Encoder, G711Decoder>(AudioCodecType::kG711, "G711"),
    describe<G722Encoder, G722Decoder>(AudioCodecType::kG722, "G722"),
    describe<OpusEncoder, OpusDecoder>(AudioCodecType::kOpus, "Opus"),
    describe<IlbcEncoder, IlbcDecoder>(AudioCodecType::kIlbc, "iLBC"),
};

const Codec* find_codec(AudioCodecType type) {
  for (const Codec& codec : kCodecs) {
    if (codec.type == type) return &codec;
  }
  return nullptr;
}

}  // namespace

bool CheckAudioEncoderInit(std::unique_ptr<PLaxAudioEncoderBase>& encoder, AudioCodecType type,
                           int rate_hz, bool inband_fec, int channels) {
  // A new rate means a new encoder: one at 16000 Hz is replaced when 48000 is asked for. The
  // replacement starts afresh, so a bitrate or loss rate set on the old one has to be set again.
  if (!encoder || encoder->CodecType() != type || encoder->SampleRate() != rate_hz) {
    const Codec* codec = find_codec(type);
    // An unknown type leaves the caller's present encoder untouched.
    if (!codec) return false;
    ELOG(kInfo, "[QAL]PLaxAudioEncoderBase::CheckAudioEncoderInit, codec_type is %s, rate = %d",
         codec->name, rate_hz);
    encoder = codec->make_encoder();
  }
  return encoder->Init(rate_hz, inband_fec, channels);
}

bool CheckAudioDecoderInit(std::unique_ptr<PLaxAudioDecoderBase>& decoder, AudioCodecType type,
                           int rate_hz, int channels) {
  // The rate is not compared here; a kept decoder learns of a new one through `Init`.
  if (!decoder || decoder->CodecType() != type) {
    const Codec* codec = find_codec(type);
    if (!codec) return false;
    ELOG(kInfo, "[QAL]PLaxAudioDecoderBase::CheckAudioDecoderInit, codec_type is %s, rate = %d",
         codec->name, rate_hz);
    decoder = codec->make_decoder();
  }
  return decoder->Init(rate_hz, channels);
}

}  // namespace plax
