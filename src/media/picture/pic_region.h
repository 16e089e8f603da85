// The picture that cameras, the application, senders, the live composition and recorders exchange,
// usually as a `std::shared_ptr<PicRegion>` that nobody changes once it is handed on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace plax {

// The values are the "subtype" of the API. RGB pictures are stored bottom row first, I420 pictures
// top row first; rows are never padded.
enum class PixelFormat : int {
  kRgb32 = 0,   // blue, green, red, alpha
  kRgb24 = 1,   // blue, green, red
  kI420 = 2,    // see I420Planes
  kOpaque = 3,  // as captured, or H.264 in Annex B form; never converted
};

// Bytes of a row (for I420, of a luma row) and of a picture. Both are 0 for an opaque or unknown
// format and for a size below 1.
size_t GetVideoFrameStride(int width, PixelFormat format);
size_t GetVideoFrameSize(int width, int height, PixelFormat format);

struct PicRegion {
  size_t GetDataSize() const { return data.size(); }
  size_t stride() const { return GetVideoFrameStride(width, format); }

  PixelFormat format = PixelFormat::kRgb32;
  Bytes data{};
  int width = 0;
  int height = 0;
  int64_t time_ms = 0;  // of capture, since 1970
};

// Where the three planes of a packed I420 picture lie. `Byte` is `uint8_t` or `const uint8_t`.
template <typename Byte>
struct I420Planes {
  I420Planes(Byte* picture, int width, int height)
      : y(picture),
        u(y + ptrdiff_t{width} * height),
        v(u + ptrdiff_t{width} * height / 4),
        y_stride(width),
        uv_stride(width / 2) {}

  Byte* y;
  Byte* u;
  Byte* v;
  int y_stride;
  int uv_stride;
};

}  // namespace plax
