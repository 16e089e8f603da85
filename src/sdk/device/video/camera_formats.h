// Which of a camera's formats to capture, and how its pixels are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/v4l2/camera.h"

namespace plax {

enum class CameraPixels { kRgb24, kRgb32, kYuyv, kMjpeg, kUnusable };

CameraPixels classify_camera_pixels(uint32_t fourcc);
// "rgb24", "rgb32", "yuy2", "mjpg", or "unknown 0x..." with the code.
std::string camera_pixels_name(uint32_t fourcc);

// The index of the usable format whose area is nearest to `width` x `height`; the first of equal
// ones. MJPEG counts only when allowed and the size asked for (`asked_area`) is above 640 x 480,
// since decoding it costs more than a smaller uncompressed picture is worth. Formats under 100
// pixels are left out. Nothing when no format is usable.
std::optional<size_t> choose_capture_format(const std::vector<v4l2::CaptureFormat>& formats,
                                            int width, int height, bool mjpg, int64_t asked_area);

}  // namespace plax
