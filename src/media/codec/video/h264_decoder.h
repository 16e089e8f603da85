// Decodes the H.264 stream of one remote member to packed I420. Not thread-safe.
#pragma once

#include <memory>
#include <span>

#include "base/bytes.h"

namespace plax {

struct FfmpegDecoder;

class FFMpegH264Decoder {
 public:
  FFMpegH264Decoder();
  ~FFMpegH264Decoder();

  bool Init();
  void Release();
  bool initialised() const { return codec_ != nullptr; }

  // Decodes one Annex B frame into `out` and returns the bytes written. The result is negative when
  // the frame completes no picture, is damaged, is not 8-bit 4:2:0 of even size, or does not fit.
  // `width` and `height` go in as the size that the caller expects and are set to the picture's,
  // also when it does not fit, so that the caller can make room for the next one.
  int Decode(ByteView frame, std::span<uint8_t> out, int& width, int& height);

 private:
  std::unique_ptr<FfmpegDecoder> codec_;
};

}  // namespace plax
