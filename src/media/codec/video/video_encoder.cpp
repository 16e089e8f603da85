/*
 * Holds the logic that the encoders share: checking parameters, deciding between updating and
 * reopening a session, and guarding the picture size. param_ is the wanted state; derived classes
 * read it when they open a session or apply rates.
 */
#include "media/codec/video/video_encoder.h"

#include <cmath>

#include "media/picture/pic_region.h"

namespace plax {
namespace {

float frame_rate_of(const VideoEncodeParam& param) {
  return static_cast<float>(param.fps_numerator) / static_cast<float>(param.fps_denominator);
}

// The sign checks also keep frame_rate_of from dividing by zero, which the default denominator
// would cause.
bool is_usable(const VideoEncodeParam& param) {
  return param.width > 0 && param.height > 0 && param.width % 2 == 0 && param.height % 2 == 0 &&
         param.fps_numerator > 0 && param.fps_denominator > 0;
}

}  // namespace

bool PlaxVideoEncoderBase::Init(const VideoEncodeParam& param) {
  if (!is_usable(param)) return false;
  if (is_open() && param.width == param_.width && param.height == param_.height) {
    // A bitrate outside the limits is refused here without failing Init; the former one stays.
    SetBitrate(param.bitrate_bps);
    // Intervals of 66 and 67 ms give 15.15 and 14.93 frames per second. The difference of 0.22
    // exceeds a tolerance of 0.1 but not one of 1.0. An ignored change leaves param_ alone, so
    // slow drift adds up until it counts.
    if (std::abs(frame_rate_of(param) - frame_rate()) > fps_tolerance_) {
      SetFrameRate(param.fps_numerator, param.fps_denominator);
    }
    return true;
  }
  Release();
  // Must precede Open, which reads its settings through param().
  param_ = param;
  return Open();
}

EncodedVideoFrame PlaxVideoEncoderBase::Encode(ByteView picture, int64_t timestamp_ms) {
  const size_t size = GetVideoFrameSize(param_.width, param_.height, PixelFormat::kI420);
  if (!is_open() || picture.size() < size) return {};
  // Surplus bytes are cut off, as EncodePicture is promised the exact size.
  return EncodePicture(picture.first(size), timestamp_ms);
}

bool PlaxVideoEncoderBase::SetBitrate(int bitrate_bps) {
  if (bitrate_bps < kMinBitrateBps || bitrate_bps > kMaxBitrateBps) return false;
  param_.bitrate_bps = bitrate_bps;
  return true;
}

bool PlaxVideoEncoderBase::SetFrameRate(int numerator, int denominator) {
  if (numerator < 1 || denominator < 1) return false;
  param_.fps_numerator = numerator;
  param_.fps_denominator = denominator;
  // With no session open the rate is only stored, since ApplyFrameRate needs a codec.
  return !is_open() || ApplyFrameRate();
}

float PlaxVideoEncoderBase::frame_rate() const {
  return frame_rate_of(param_);
}

}  // namespace plax
