#include "sdk/device/video/camera_formats.h"

#include <linux/videodev2.h>

#include "base/string_util.h"

namespace plax {
namespace {

constexpr int64_t kMjpegAboveArea = 640 * 480;
constexpr int64_t kSmallestArea = 100;

int64_t area_distance(const v4l2::CaptureFormat& format, int64_t area) {
  const int64_t distance = int64_t{format.width} * format.height - area;
  return distance < 0 ? -distance : distance;
}

}  // namespace

CameraPixels classify_camera_pixels(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_BGR24:  // blue, green, red in memory: our RGB24
      return CameraPixels::kRgb24;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_BGR32:
      return CameraPixels::kRgb32;
    case V4L2_PIX_FMT_YUYV:
      return CameraPixels::kYuyv;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return CameraPixels::kMjpeg;
    default:
      return CameraPixels::kUnusable;
  }
}

std::string camera_pixels_name(uint32_t fourcc) {
  switch (classify_camera_pixels(fourcc)) {
    case CameraPixels::kRgb24:
      return "rgb24";
    case CameraPixels::kRgb32:
      return "rgb32";
    case CameraPixels::kYuyv:
      return "yuy2";
    case CameraPixels::kMjpeg:
      return "mjpg";
    case CameraPixels::kUnusable:
      break;
  }
  return ubrik::StringPrintf("unknown 0x%X", fourcc);
}

std::optional<size_t> choose_capture_format(const std::vector<v4l2::CaptureFormat>& formats,
                                            int width, int height, bool mjpg, int64_t asked_area) {
  const int64_t area = int64_t{width} * height;
  std::optional<size_t> choice;
  for (size_t i = 0; i < formats.size(); ++i) {
    const v4l2::CaptureFormat& format = formats[i];
    const CameraPixels pixels = classify_camera_pixels(format.fourcc);
    if (pixels == CameraPixels::kUnusable) continue;
    if (pixels == CameraPixels::kMjpeg && (!mjpg || asked_area <= kMjpegAboveArea)) continue;
    if (int64_t{format.width} * format.height < kSmallestArea) continue;
    if (!choice || area_distance(format, area) < area_distance(formats[*choice], area)) choice = i;
  }
  return choice;
}

}  // namespace plax
