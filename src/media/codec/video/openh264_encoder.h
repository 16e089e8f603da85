// The encoder that is always available: OpenH264, baseline profile.
#pragma once

#include <memory>

#include "media/codec/video/video_encoder.h"

// Declares the OpenH264 session behind the common encoder interface, naming the codec class only
// in advance so that users of this header do not need the library's own.
class ISVCEncoder;

namespace plax {

class OpenH264Encoder final : public PlaxVideoEncoderBase {
 public:
  // A change from 15 to 15.05 frames per second is ignored, one to 15.2 is applied.
  OpenH264Encoder() : PlaxVideoEncoderBase(/*fps_tolerance=*/0.1f) {}

  VideoEncoderType type() const override { return VideoEncoderType::kOpenH264; }
  void Release() override { codec_.reset(); }
  void ForceKeyFrame() override;

 private:
  struct Free {
    void operator()(ISVCEncoder* codec) const;
  };

  bool is_open() const override { return codec_ != nullptr; }
  bool Open() override;
  EncodedVideoFrame EncodePicture(ByteView picture, int64_t timestamp_ms) override;
  bool ApplyFrameRate() override;
  void ApplyBitrate();

  std::unique_ptr<ISVCEncoder, Free> codec_;
  // The rate last handed to the codec, which may lag behind param() until the next picture.
  int applied_bitrate_bps_ = 0;
};

}  // namespace plax
