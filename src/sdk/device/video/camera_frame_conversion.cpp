#include "sdk/device/video/camera_frame_conversion.h"

#include <libyuv.h>

#include <cstring>

#include "sdk/device/video/camera_formats.h"

namespace plax {
namespace {

// Whether `bytes` hold `height` rows of `row_bytes` each, `stride` apart.
bool holds_rows(ByteView bytes, int64_t stride, int64_t row_bytes, int height) {
  return stride >= row_bytes && int64_t(bytes.size()) >= stride * (height - 1) + row_bytes;
}

std::optional<Bytes> packed_bottom_up(const v4l2::Frame& frame, int pixel_bytes) {
  const v4l2::PixelLayout& layout = frame.layout;
  const size_t row_bytes = size_t(layout.width) * pixel_bytes;
  const size_t stride = layout.bytes_per_line > 0 ? size_t(layout.bytes_per_line) : row_bytes;
  if (!holds_rows(frame.bytes, stride, row_bytes, layout.height)) return std::nullopt;
  Bytes picture(row_bytes * layout.height);
  for (int row = 0; row < layout.height; ++row) {
    std::memcpy(picture.data() + row_bytes * (layout.height - 1 - row),
                frame.bytes.data() + stride * row, row_bytes);
  }
  return picture;
}

std::optional<Bytes> i420_from_yuyv(const v4l2::Frame& frame) {
  const v4l2::PixelLayout& layout = frame.layout;
  const int64_t row_bytes = int64_t{layout.width} * 2;
  const int64_t stride = layout.bytes_per_line > 0 ? layout.bytes_per_line : row_bytes;
  if (!holds_rows(frame.bytes, stride, row_bytes, layout.height)) return std::nullopt;
  Bytes picture(GetVideoFrameSize(layout.width, layout.height, PixelFormat::kI420));
  const I420Planes planes(picture.data(), layout.width, layout.height);
  if (libyuv::YUY2ToI420(frame.bytes.data(), static_cast<int>(stride), planes.y, planes.y_stride,
                         planes.u, planes.uv_stride, planes.v, planes.uv_stride, layout.width,
                         layout.height) != 0) {
    return std::nullopt;
  }
  return picture;
}

std::optional<Bytes> i420_from_mjpeg(const v4l2::Frame& frame) {
  const v4l2::PixelLayout& layout = frame.layout;
  Bytes picture(GetVideoFrameSize(layout.width, layout.height, PixelFormat::kI420));
  const I420Planes planes(picture.data(), layout.width, layout.height);
  if (libyuv::MJPGToI420(frame.bytes.data(), frame.bytes.size(), planes.y, planes.y_stride,
                         planes.u, planes.uv_stride, planes.v, planes.uv_stride, layout.width,
                         layout.height, layout.width, layout.height) != 0) {
    return std::nullopt;
  }
  return picture;
}

}  // namespace

std::optional<PicRegion> picture_from_camera_frame(const v4l2::Frame& frame, int64_t time_ms) {
  const v4l2::PixelLayout& layout = frame.layout;
  if (layout.width < 1 || layout.height < 1) return std::nullopt;
  PicRegion picture{.width = layout.width, .height = layout.height, .time_ms = time_ms};
  std::optional<Bytes> data;
  const CameraPixels pixels = classify_camera_pixels(layout.fourcc);
  const bool to_i420 = pixels == CameraPixels::kYuyv || pixels == CameraPixels::kMjpeg;
  if (to_i420 && layout.height % 2 != 0) return std::nullopt;
  switch (pixels) {
    case CameraPixels::kRgb24:
      picture.format = PixelFormat::kRgb24;
      data = packed_bottom_up(frame, 3);
      break;
    case CameraPixels::kRgb32:
      picture.format = PixelFormat::kRgb32;
      data = packed_bottom_up(frame, 4);
      break;
    case CameraPixels::kYuyv:
      picture.format = PixelFormat::kI420;
      data = i420_from_yuyv(frame);
      break;
    case CameraPixels::kMjpeg:
      picture.format = PixelFormat::kI420;
      data = i420_from_mjpeg(frame);
      break;
    case CameraPixels::kUnusable:
      break;
  }
  if (!data) return std::nullopt;
  picture.data = std::move(*data);
  return picture;
}

}  // namespace plax
