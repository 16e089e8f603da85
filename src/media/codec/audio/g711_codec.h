// G.711 A-law: one byte per sample at 8 kHz.
#pragma once

#include "media/codec/audio/concealing_decoder.h"

namespace plax {

inline constexpr int kG711RateHz = 8000;

class G711Encoder final : public PLaxAudioEncoderBase {
 public:
  AudioCodecType CodecType() const override { return AudioCodecType::kG711; }
  int SampleRate() const override { return kG711RateHz; }
  // Only checks the rate: there is no state to create, and Encode does not depend on this call.
  bool Init(int rate_hz, bool, int) override { return rate_hz == kG711RateHz; }
  int Encode(std::span<const int16_t> pcm, std::span<uint8_t> out) override;
};

class G711Decoder final : public ConcealingDecoder {
 public:
  // A payload of 160 bytes thus becomes 160 samples, or 20 ms.
  G711Decoder() : ConcealingDecoder(/*samples_per_byte=*/1) {}

  AudioCodecType CodecType() const override { return AudioCodecType::kG711; }
  bool Init(int rate_hz, int) override { return rate_hz == kG711RateHz; }

 private:
  // Cannot fail, so the base's Decode gives -1 only when `out` is too short.
  bool DecodeFrame(ByteView payload, std::span<int16_t> frame) override;
};

}  // namespace plax
