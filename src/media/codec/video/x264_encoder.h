// The encoder on top of the optional x264 library.
#pragma once

#include <memory>

#include "media/codec/video/video_encoder.h"

namespace plax {

class X264Load;

class X264Encoder final : public PlaxVideoEncoderBase {
 public:
  // `Init` fails unless the library is loaded.
  explicit X264Encoder(std::shared_ptr<const X264Load> library);
  ~X264Encoder() override;

  VideoEncoderType type() const override { return VideoEncoderType::kX264; }
  void Release() override;
  void ForceKeyFrame() override { need_key_frame_ = true; }

 private:
  struct Session;

  bool is_open() const override { return session_ != nullptr; }
  bool Open() override;
  EncodedVideoFrame EncodePicture(ByteView picture, int64_t timestamp_ms) override;
  bool ApplyFrameRate() override { return ApplyRates(); }
  bool ApplyRates();
  bool key_frame_due() const;

  const std::shared_ptr<const X264Load> library_;
  std::unique_ptr<Session> session_;
  bool need_key_frame_ = false;
  int frames_since_key_ = 0;
};

}  // namespace plax
