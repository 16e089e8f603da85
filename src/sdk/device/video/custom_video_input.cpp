#include "sdk/device/video/custom_video_input.h"

#include <cstdlib>
#include <utility>

#include "base/json.h"
#include "base/sdk_log.h"

namespace plax {
namespace {

constexpr int64_t kMaxClockOffsetMs = 3000;
constexpr int64_t kRateWindowMs = 3000;
constexpr int64_t kRateJitterFps = 4;

bool is_valid_side(uint32_t pixels) {
  return pixels % 2 == 0 && std::in_range<int>(pixels);
}

std::optional<PixelFormat> read_format(const std::string& text) {
  int subtype = static_cast<int>(PixelFormat::kI420);
  const auto params = json::parse_object(text);
  if (params && !json::read(*params, "subtype", subtype)) return std::nullopt;
  return static_cast<PixelFormat>(subtype);
}

}  // namespace

std::shared_ptr<const PicRegion> CustomVideoInput::Accept(int64_t now_ms, int64_t time_ms,
                                                          ByteView data, uint32_t width,
                                                          uint32_t height,
                                                          const std::string& json) {
  const std::optional<PixelFormat> format = read_format(json);
  if (!data.data() || !format || !is_valid_side(width) || !is_valid_side(height)) return nullptr;

  PicRegion picture{
      .format = *format, .width = static_cast<int>(width), .height = static_cast<int>(height)};
  if (picture.format != PixelFormat::kOpaque) {
    const size_t size = GetVideoFrameSize(picture.width, picture.height, picture.format);
    if (size == 0 || size != data.size()) return nullptr;
  }
  picture.data = to_bytes(data);
  const bool near = time_ms > now_ms - kMaxClockOffsetMs && time_ms < now_ms + kMaxClockOffsetMs;
  picture.time_ms = near ? time_ms : now_ms;

  LogChanges(picture, now_ms);
  return std::make_shared<const PicRegion>(std::move(picture));
}

void CustomVideoInput::LogChanges(const PicRegion& picture, int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  if (!window_start_ms_) window_start_ms_ = now_ms;
  ++window_frames_;

  const int64_t elapsed_ms = now_ms - *window_start_ms_;
  const bool window_full = elapsed_ms >= kRateWindowMs;
  const int64_t fps = window_full ? window_frames_ * 1000 / elapsed_ms : logged_fps_;
  if (window_full || elapsed_ms < 0) {
    window_start_ms_ = now_ms;
    window_frames_ = 0;
  }

  if (picture.width == logged_width_ && picture.height == logged_height_ &&
      std::abs(fps - logged_fps_) <= kRateJitterFps) {
    return;
  }
  logged_width_ = picture.width;
  logged_height_ = picture.height;
  logged_fps_ = fps;
  log_info("[Video][IO]custom video frame src w*h: {0}*{1}, fps: {2}, type: {3}", picture.width,
           picture.height, fps, picture.format);
}

}  // namespace plax
