// Decodes Opus one packet behind: each call returns the packet of the call before, so that a lost
// packet can be rebuilt from the in-band FEC of the one that follows it.
#pragma once

#include <memory>

#include "media/codec/audio/audio_codec.h"

struct OpusDecoder;

namespace plax {

class OpusDecoder final : public PLaxAudioDecoderBase {
 public:
  AudioCodecType CodecType() const override { return AudioCodecType::kOpus; }
  bool Init(int rate_hz, int channels) override;
  void Release() override;
  DecodedAudio Decode(ByteView payload, std::span<int16_t> out) override;
  int DecodePlc(std::span<int16_t> out) override;

  // 0 for a packet outside 10 to 120 ms; the last frame's length for an empty payload.
  int PacketDuration(ByteView payload) const override;

 private:
  struct Free {
    void operator()(::OpusDecoder* codec) const;
  };

  DecodedAudio Produce(ByteView packet, int frame_samples, SpeechType type, std::span<int16_t> out);

  std::unique_ptr<::OpusDecoder, Free> codec_;
  int rate_hz_ = 0;
  int channels_ = 0;
  Bytes held_packet_;
  int last_frame_samples_ = 0;  // per channel
  bool may_conceal_ = false;    // only the first frame of a gap is concealed here
};

}  // namespace plax
