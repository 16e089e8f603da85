// Turns what a camera delivers into a picture: YUYV and MJPEG become I420, RGB is packed and turned
// bottom row first, as RGB pictures are stored.
#pragma once

#include <cstdint>
#include <optional>

#include "media/picture/pic_region.h"
#include "platform/v4l2/camera.h"

namespace plax {

// Nothing for a frame that cannot be trusted: a size below 1, fewer bytes than its rows, an odd
// height where it becomes I420, an unknown format, or a failed decoding.
std::optional<PicRegion> picture_from_camera_frame(const v4l2::Frame& frame, int64_t time_ms);

}  // namespace plax
