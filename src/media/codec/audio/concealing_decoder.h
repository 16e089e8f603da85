// Base of the decoders whose codec cannot conceal a loss: it repeats the last pitch period of
// what was decoded, fading out.
#pragma once

#include <memory>

#include "media/codec/audio/audio_codec.h"

namespace plax {

class ConcealingDecoder : public PLaxAudioDecoderBase {
 public:
  ~ConcealingDecoder() override;

  void Release() override;
  DecodedAudio Decode(ByteView payload, std::span<int16_t> out) final;
  int DecodePlc(std::span<int16_t> out) final;

 protected:
  explicit ConcealingDecoder(size_t samples_per_byte);

  // Fills `frame`, which has exactly the payload's length. False when the decoder is not set up.
  virtual bool DecodeFrame(ByteView payload, std::span<int16_t> frame) = 0;

 private:
  struct History;

  const size_t samples_per_byte_;
  size_t frame_samples_ = 0;
  std::unique_ptr<History> history_;
};

}  // namespace plax
