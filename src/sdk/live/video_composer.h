// Puts the pictures of a live session's sources on one canvas, back layer first, and draws the
// watermark on top. Pictures are stretched to their rectangles; layers are opaque.
//
// Not thread-safe: the session's media thread composes, and the live thread changes the watermark
// through the session, which locks.
#pragma once

#include <plax/live.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "media/picture/pic_region.h"

namespace plax_livestream {

// An I420 picture that the composition owns.
struct I420Picture {
  int width = 0;
  int height = 0;
  plax::Bytes data;
};

// A source picture in I420 of even size, or nothing when it cannot be one: a format other than
// RGB or I420, or fewer bytes than its size needs.
std::optional<I420Picture> ToI420(const plax::PicRegion& picture);

// A watermark is drawn only on a larger picture, and no send size reaches 1920 by 1080: a PNG that
// is wider or taller than these is refused from its header, before the decoder takes room for it.
inline constexpr unsigned kMaxWaterMarkWidth = 1919;
inline constexpr unsigned kMaxWaterMarkHeight = 1079;

class WaterMark {
 public:
  void Set(std::string path, uint32_t x, uint32_t y);
  // The decoded picture, decoded again after each Set. Null without a usable PNG of at least
  // 10 by 10 and at most kMaxWaterMarkWidth by kMaxWaterMarkHeight.
  const I420Picture* Get();
  uint32_t x() const { return x_; }
  uint32_t y() const { return y_; }
  const plax::Bytes& alpha() const { return alpha_; }

 private:
  std::string path_;
  uint32_t x_ = 0;
  uint32_t y_ = 0;
  bool reload_ = true;
  std::optional<I420Picture> picture_;
  plax::Bytes alpha_;  // One opacity per luma sample.
};

struct Layer {
  const plax::PicRegion* picture = nullptr;
  PLAXLsVideoLayout layout{};  // A width or height of 0 keeps the picture's own.
};

class VideoComposer {
 public:
  // A canvas of the send size (both even), dark where no layer lies, with the layers in order:
  // the first picture that can be shown is stretched over the whole canvas, whatever its layout.
  I420Picture Compose(const std::vector<Layer>& layers, int width, int height);

  void set_watermark_on(bool on) { watermark_on_ = on; }
  WaterMark& watermark() { return watermark_; }

 private:
  void ApplyWaterMark(I420Picture& canvas);

  bool watermark_on_ = false;
  WaterMark watermark_;
};

}  // namespace plax_livestream
