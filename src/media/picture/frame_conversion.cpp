/*
 * Checks the sizes of a picture before libyuv sees its pointers, then converts or scales it into a
 * buffer of the exact packed size. An empty result stands for refused input as well as for a
 * libyuv error. Conversion picks its libyuv call from the two formats; scaling takes I420 alone,
 * so an RGB picture has to be converted first.
 */
#include "media/picture/frame_conversion.h"

#include <libyuv.h>

namespace plax {
namespace {

bool holds_picture(ByteView picture, int width, int height, PixelFormat format) {
  // A size of 0 marks bad dimensions or a format that is not converted; without the first test it
  // would pass for any buffer.
  const size_t size = GetVideoFrameSize(width, height, format);
  return size > 0 && picture.size() >= size;
}

bool is_even_size(int width, int height) {
  return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

// A negative height makes libyuv turn the rows over.
int convert(const uint8_t* in, PixelFormat from, uint8_t* out, PixelFormat to, int width,
            int height) {
  const auto in_stride = static_cast<int>(GetVideoFrameStride(width, from));
  const auto out_stride = static_cast<int>(GetVideoFrameStride(width, to));
  if (from == PixelFormat::kI420) {
    const I420Planes planes(in, width, height);
    const auto to_rgb = to == PixelFormat::kRgb32 ? libyuv::I420ToARGB : libyuv::I420ToRGB24;
    return to_rgb(planes.y, planes.y_stride, planes.u, planes.uv_stride, planes.v, planes.uv_stride,
                  out, out_stride, width, -height);
  }
  if (to == PixelFormat::kI420) {
    const I420Planes planes(out, width, height);
    const auto from_rgb = from == PixelFormat::kRgb32 ? libyuv::ARGBToI420 : libyuv::RGB24ToI420;
    return from_rgb(in, in_stride, planes.y, planes.y_stride, planes.u, planes.uv_stride, planes.v,
                    planes.uv_stride, width, -height);
  }
  // The caller has ruled out equal and opaque formats, which leaves the two RGB ones. Both store
  // the bottom row first, so the height stays positive and the rows keep their order.
  const auto repack = from == PixelFormat::kRgb32 ? libyuv::ARGBToRGB24 : libyuv::RGB24ToARGB;
  return repack(in, in_stride, out, out_stride, width, height);
}

}  // namespace

Bytes ConvertVideoFrameFormat(ByteView picture, int width, int height, PixelFormat from,
                              PixelFormat to) {
  const size_t size = GetVideoFrameSize(width, height, to);
  // `size` covers the target format and `holds_picture` the source, so an opaque or unknown format
  // on either side ends here, even when both are equal.
  if (size == 0 || !holds_picture(picture, width, height, from)) return {};
  // Bytes beyond the picture are cut off.
  if (from == to) return to_bytes(picture.first(size));
  // libyuv rounds the chroma height up; our I420 layout has no room for that row.
  if ((from == PixelFormat::kI420 || to == PixelFormat::kI420) && height % 2 != 0) return {};

  Bytes converted(size);
  if (convert(picture.data(), from, converted.data(), to, width, height) != 0) return {};
  return converted;
}

Bytes ConvertPicRegionFormat(const PicRegion* region, PixelFormat to) {
  if (!region) return {};
  return ConvertVideoFrameFormat(region->data, region->width, region->height, region->format, to);
}

Bytes scale_i420(ByteView picture, int width, int height, int new_width, int new_height) {
  if (!holds_picture(picture, width, height, PixelFormat::kI420) ||
      !is_even_size(new_width, new_height)) {
    return {};
  }
  Bytes scaled(GetVideoFrameSize(new_width, new_height, PixelFormat::kI420));
  const I420Planes in(picture.data(), width, height);
  const I420Planes out(scaled.data(), new_width, new_height);
  // The strides keep the full source width while the size is rounded down: of a source 641 wide,
  // 640 pixels a row are read, and the stride of 641 steps over the last one.
  const int error =
      libyuv::I420Scale(in.y, in.y_stride, in.u, in.uv_stride, in.v, in.uv_stride, width & ~1,
                        height & ~1, out.y, out.y_stride, out.u, out.uv_stride, out.v,
                        out.uv_stride, new_width, new_height, libyuv::kFilterBox);
  if (error != 0) return {};
  return scaled;
}

}  // namespace plax
