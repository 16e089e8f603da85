// The interface of the H.264 encoders. An encoder is not thread-safe.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace plax {

enum class VideoEncoderType { kOpenH264 = 1, kX264 = 2 };

struct VideoEncodeParam {
  int width = 0;  // both even
  int height = 0;
  int fps_numerator = 1000;
  int fps_denominator = 0;  // with that numerator, the frame interval in ms
  int bitrate_bps = 0;
  bool frame_skip = false;  // the rate control may skip frames (OpenH264 only)
};

struct EncodedVideoFrame {
  enum class Type { kKey = 0, kDelta = 1, kSkipped = 3 };

  // Annex B with 4-byte start codes. Empty when the frame was skipped or encoding failed.
  Bytes data{};
  Type type = Type::kDelta;
};

class PlaxVideoEncoderBase {
 public:
  static constexpr int kMinBitrateBps = 80'000;
  static constexpr int kMaxBitrateBps = 6'000'000;

  virtual ~PlaxVideoEncoderBase() = default;

  virtual VideoEncoderType type() const = 0;

  // Makes the encoder ready for this size. A session that is open for it only takes over the
  // bitrate and the frame rate, so this may precede every frame.
  bool Init(const VideoEncodeParam& param);
  virtual void Release() = 0;

  // `picture` is packed I420 of the session's size; a shorter one gives nothing.
  EncodedVideoFrame Encode(ByteView picture, int64_t timestamp_ms);

  // Refuses a rate outside the limits above; others apply from the next frame on.
  bool SetBitrate(int bitrate_bps);
  bool SetFrameRate(int numerator, int denominator);
  virtual void ForceKeyFrame() = 0;

  // Off: a key frame every second in place of every `kKeyFrameInterval` frames, for old peers that
  // cannot ask for one. OpenH264 keeps the fixed interval.
  void SetFixedKeyInterval(bool fixed) { fixed_key_interval_ = fixed; }

  // The preference under which the factory last set this encoder up.
  bool prefer_x264() const { return prefer_x264_; }
  void set_prefer_x264(bool prefer) { prefer_x264_ = prefer; }

 protected:
  static constexpr int kKeyFrameInterval = 400;

  // `Init` ignores changes of the frame rate up to the tolerance.
  explicit PlaxVideoEncoderBase(float fps_tolerance) : fps_tolerance_(fps_tolerance) {}

  virtual bool is_open() const = 0;
  // Opens a session for `param()`.
  virtual bool Open() = 0;
  // Called with a session open. `picture` has exactly the session's size.
  virtual EncodedVideoFrame EncodePicture(ByteView picture, int64_t timestamp_ms) = 0;
  virtual bool ApplyFrameRate() = 0;

  // What is wanted now.
  const VideoEncodeParam& param() const { return param_; }
  float frame_rate() const;
  bool fixed_key_interval() const { return fixed_key_interval_; }

 private:
  const float fps_tolerance_;
  VideoEncodeParam param_;
  bool fixed_key_interval_ = true;
  bool prefer_x264_ = false;
};

}  // namespace plax
