// G.722 at 64 kbit/s: one byte per two samples at 16 kHz.
#pragma once

#include "media/codec/audio/concealing_decoder.h"

// Declared here so that users of this header need not include spandsp.
struct g722_encode_state_s;
struct g722_decode_state_s;

namespace plax {

inline constexpr int kG722RateHz = 16000;

// One deleter with an overload for each state, so both pointers below can share it.
struct G722Free {
  void operator()(g722_encode_state_s* state) const;
  void operator()(g722_decode_state_s* state) const;
};

class G722Encoder final : public PLaxAudioEncoderBase {
 public:
  AudioCodecType CodecType() const override { return AudioCodecType::kG722; }
  int SampleRate() const override { return kG722RateHz; }
  bool Init(int rate_hz, bool inband_fec, int channels) override;
  // Encode gives -1 from here until the next Init.
  void Release() override { codec_.reset(); }
  int Encode(std::span<const int16_t> pcm, std::span<uint8_t> out) override;

 private:
  std::unique_ptr<g722_encode_state_s, G722Free> codec_;
};

class G722Decoder final : public ConcealingDecoder {
 public:
  // The base multiplies by this to size a frame: 160 bytes become 320 samples, or 20 ms.
  G722Decoder() : ConcealingDecoder(/*samples_per_byte=*/2) {}

  AudioCodecType CodecType() const override { return AudioCodecType::kG722; }
  bool Init(int rate_hz, int channels) override;
  void Release() override;

 private:
  bool DecodeFrame(ByteView payload, std::span<int16_t> frame) override;

  // Adapts with every payload, so payloads must be decoded in the order they were sent.
  std::unique_ptr<g722_decode_state_s, G722Free> codec_;
};

}  // namespace plax
