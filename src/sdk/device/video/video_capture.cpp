#include "sdk/device/video/video_capture.h"

#include "base/sdk_log.h"
#include "base/time_util.h"
#include "sdk/device/video/camera_formats.h"
#include "sdk/device/video/camera_frame_conversion.h"
#include "sdk/device/video/camera_list.h"

namespace plax {
namespace {

// The frame interval in units of 100 ns, in which frame rates are compared.
constexpr int64_t kTicksPerSecond = 10'000'000;

int64_t ticks_of(v4l2::FrameInterval interval) {
  return interval.denominator == 0 ? 0
                                   : kTicksPerSecond * interval.numerator / interval.denominator;
}

bool same_interval(const std::optional<v4l2::FrameInterval>& a, v4l2::FrameInterval b) {
  return a && uint64_t{a->numerator} * b.denominator == uint64_t{b.numerator} * a->denominator;
}

// Whether the driver settled on what was asked of it.
bool settled(const std::optional<v4l2::PixelLayout>& layout, uint32_t fourcc, int width,
             int height) {
  return layout && layout->fourcc == fourcc && layout->width == width && layout->height == height;
}

}  // namespace

VideoCapture::~VideoCapture() {
  Stop();
}

VideoCaptureParam VideoCapture::GetCaptureParam() const {
  return {.path = path_, .fps = fps_, .width = width_, .height = height_, .mjpg = mjpg_};
}

bool VideoCapture::Start(VideoInParam param, VideoFrameCallback on_frame) {
  if (started_) {
    if (param.width == 0 || param.height == 0 ||
        (param.width == width_ && param.height == height_)) {
      return true;
    }
    Stop();
  }
  if (!param.path.empty()) path_ = param.path;
  mjpg_ = param.mjpg;

  const std::optional<CameraNode> found = find_camera(*calls_, path_);
  if (!found) {
    log_info("[Video][Device]Can't find video moniker, {0}", path_);
    return false;
  }
  path_ = found->path;
  log_info("[Video][Device]start video {0}, size {1}x{2}, fps {3}", path_, param.width,
           param.height, param.fps);
  camera_ = v4l2::Camera::Open(calls_, found->node);
  if (!camera_) return false;

  if (SetFrameSize(param.width, param.height)) {
    log_info("[Video][Device]video capture size w:{0}, h:{1}", width_, height_);
  } else {
    log_error("[Video][Device]video device, SetFrameSize fail");
  }
  const std::optional<v4l2::PixelLayout> layout = camera_->format();
  if (!layout || classify_camera_pixels(layout->fourcc) == CameraPixels::kUnusable) {
    log_error("[Video][Device]video device offers no format that can be converted");
    camera_.reset();
    return false;
  }
  if (path_.starts_with(kVirtualDevicePrefix)) {
    log_info("[Video][Device]video device, donnt SetFrameRate");
  } else {
    SetFrameRate(param.fps);
  }

  const bool running = camera_->Run([on_frame = std::move(on_frame)](const v4l2::Frame& frame) {
    if (frame.damaged || !on_frame) return;
    std::optional<PicRegion> picture = picture_from_camera_frame(frame, time_ms_ftime());
    if (picture) on_frame(std::make_shared<const PicRegion>(std::move(*picture)));
  });
  if (!running) {
    log_info("[Video][Device]video device, Run fail! {0}", errno);
    camera_.reset();
    return false;
  }
  started_ = true;
  return true;
}

bool VideoCapture::Stop() {
  if (!started_) return false;
  camera_.reset();
  started_ = false;
  return true;
}

bool VideoCapture::SetFrameSize(int width, int height) {
  if (width != 0 && height != 0) {
    width_ = width;
    height_ = height;
  }
  log_info("[Video][Device] EnumSubType:{0}", path_);
  const std::vector<v4l2::CaptureFormat> formats = camera_->formats();
  for (size_t i = 0; i < formats.size(); ++i) {
    log_info("[Video][Device] capture subtype {0}-{1}, wxh={2}X{3}", i,
             camera_pixels_name(formats[i].fourcc), formats[i].width, formats[i].height);
  }
  const std::optional<size_t> choice =
      choose_capture_format(formats, width_, height_, mjpg_, int64_t{width} * height);
  if (!choice) {
    log_error("SetFrameSize preferredIndex == -1");
    ReadInForce();
    return false;
  }
  const v4l2::CaptureFormat& chosen = formats[*choice];
  if (!camera_->set_format(chosen.fourcc, chosen.width, chosen.height)) {
    log_error("Set format fail! preferredIndex {0}, subtype {1}, wxh:{2}x{3}", *choice,
              chosen.fourcc, chosen.width, chosen.height);
  }
  const std::optional<v4l2::PixelLayout> current = camera_->format();
  if (!current) return false;
  log_info("video capture subtype {0}", camera_pixels_name(current->fourcc));

  // The driver takes any size and answers with the one it can do: a changed size is a refusal,
  // and the chosen format stays.
  const uint32_t fourcc = current->fourcc;
  bool forced = settled(camera_->set_format(fourcc, width_, height_), fourcc, width_, height_);
  if (!forced) {
    forced = settled(camera_->set_format(fourcc, current->width, current->height), fourcc,
                     current->width, current->height);
  }
  ReadInForce();
  return forced;
}

void VideoCapture::ReadInForce() {
  if (const auto layout = camera_->format()) {
    width_ = layout->width;
    height_ = layout->height;
  }
}

void VideoCapture::SetFrameRate(int fps) {
  if (fps <= 0) fps = fps_;
  const std::optional<v4l2::FrameInterval> kept = camera_->frame_interval();
  if (!kept) {
    log_info("[Video][Device]SetFrameRate fail!cannt get format vih=null");
    return;
  }
  const v4l2::FrameInterval wanted{1, static_cast<uint32_t>(fps)};
  bool accepted = same_interval(camera_->set_frame_interval(wanted), wanted);
  const int64_t kept_ticks = ticks_of(*kept);
  if (!accepted && kept_ticks > ticks_of(wanted)) {
    fps = static_cast<int>(kTicksPerSecond / kept_ticks);
    log_info("[Video][Device]FrameRate limit! fps={0}", fps);
    accepted = same_interval(camera_->set_frame_interval(*kept), *kept);
  }
  if (accepted) {
    fps_ = fps;
    log_info("[Video][Device]video SetFrameRate fps={0}", fps);
  } else {
    log_error("[Video][Device]SetFrameRate fail! fps={0}", fps);
  }
}

}  // namespace plax
