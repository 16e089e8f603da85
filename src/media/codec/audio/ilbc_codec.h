// iLBC at 8 kHz, for peers that send it. libavcodec decodes it, but can neither encode nor conceal.
#pragma once

#include <memory>

#include "media/codec/audio/audio_codec.h"

namespace plax {

struct FfmpegDecoder;

inline constexpr int kIlbcRateHz = 8000;

// Refuses every set-up, so a sender that was told to use iLBC sends empty frames.
class IlbcEncoder final : public PLaxAudioEncoderBase {
 public:
  AudioCodecType CodecType() const override { return AudioCodecType::kIlbc; }
  int SampleRate() const override { return kIlbcRateHz; }
  bool Init(int, bool, int) override { return false; }
  int Encode(std::span<const int16_t>, std::span<uint8_t>) override { return -1; }
};

// A payload is one to three blocks of 20 ms or of 30 ms; its length tells which.
class IlbcDecoder final : public PLaxAudioDecoderBase {
 public:
  IlbcDecoder();
  ~IlbcDecoder() override;

  AudioCodecType CodecType() const override { return AudioCodecType::kIlbc; }
  bool Init(int rate_hz, int channels) override;
  void Release() override;
  DecodedAudio Decode(ByteView payload, std::span<int16_t> out) override;
  int DecodePlc(std::span<int16_t>) override { return 0; }

 private:
  bool SelectMode(int block_bytes);

  std::unique_ptr<FfmpegDecoder> codec_;
};

}  // namespace plax
