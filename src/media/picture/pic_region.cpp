/*
 * Derives a packed picture's size from its row stride, so a format or width that gives no stride
 * also gives a size of 0.
 */
#include "media/picture/pic_region.h"

namespace plax {

size_t GetVideoFrameStride(int width, PixelFormat format) {
  if (width < 1) return 0;
  switch (format) {
    case PixelFormat::kRgb32:
      return size_t{4} * width;
    case PixelFormat::kRgb24:
      return size_t{3} * width;
    case PixelFormat::kI420:
      return width;
    default:
      return 0;
  }
}

size_t GetVideoFrameSize(int width, int height, PixelFormat format) {
  if (height < 1) return 0;
  const size_t plane = GetVideoFrameStride(width, format) * height;
  // A 4x2 picture has 8 luma bytes and 4 chroma bytes, 12 in all.
  return format == PixelFormat::kI420 ? plane * 3 / 2 : plane;
}

}  // namespace plax
