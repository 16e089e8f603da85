// Opus in frames of 20, 40 or 60 ms: music quality at 48 kHz, speech quality below.
#pragma once

#include <memory>

#include "media/codec/audio/audio_codec.h"

struct OpusEncoder;

namespace plax {

// The loss percentage (0, 1, 5, 10 or 20) to tell the codec for a measured loss fraction. A step
// is entered late and left late, so that a loss near its edge does not make the codec flap.
int opus_loss_step(float fraction, int current_percent);

class OpusEncoder final : public PLaxAudioEncoderBase {
 public:
  AudioCodecType CodecType() const override { return AudioCodecType::kOpus; }
  int SampleRate() const override { return rate_hz_; }
  bool Init(int rate_hz, bool inband_fec, int channels) override;
  void Release() override { codec_.reset(); }

  // Gives -3 for a frame of another length than the three.
  int Encode(std::span<const int16_t> pcm, std::span<uint8_t> out) override;
  bool SetBitrate(int bitrate_bps) override;
  bool SetPacketLossRate(float fraction) override;

 private:
  struct Free {
    void operator()(::OpusEncoder* codec) const;
  };

  int Open();

  std::unique_ptr<::OpusEncoder, Free> codec_;
  int rate_hz_ = 48000;
  int channels_ = 1;
  bool inband_fec_ = true;
  int bitrate_bps_ = 30000;
  float loss_fraction_ = 0;
  int applied_loss_percent_ = 0;
};

}  // namespace plax
