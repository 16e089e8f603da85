#include "sdk/device/video/video_devices.h"

#include "base/sdk_log.h"
#include "base/time_util.h"

namespace plax {

VideoDevices::VideoDevices() = default;

VideoDevices::~VideoDevices() {
  Cleanup();
}

void VideoDevices::Init(VideoDeviceOptions options) {
  if (this->options()) return;
  set_options(std::make_shared<const VideoDeviceOptions>(std::move(options)));
  capture_thread_.StartWithLoop();
  session_thread_.StartWithLoop();
}

void VideoDevices::Cleanup() {
  if (!options()) return;
  capture_thread_.Stop();
  session_thread_.Stop();
  set_options(nullptr);
  log_info("VideoDevices  clean up end.");
}

bool VideoDevices::CustomVideoFrame(int64_t time_ms, ByteView data, uint32_t width, uint32_t height,
                                    const std::string& json) {
  const auto sinks = options();
  if (!sinks) return false;
  const auto picture = custom_input_.Accept(time_ms_ftime(), time_ms, data, width, height, json);
  if (!picture) return false;
  if (sinks->call_video) sinks->call_video(picture, true);
  if (sinks->live_video) sinks->live_video(kCustomVideoId, picture);
  return true;
}

std::shared_ptr<const VideoDeviceOptions> VideoDevices::options() const {
  const std::lock_guard lock(options_mutex_);
  return options_;
}

void VideoDevices::set_options(std::shared_ptr<const VideoDeviceOptions> options) {
  const std::lock_guard lock(options_mutex_);
  options_.swap(options);
}

}  // namespace plax
