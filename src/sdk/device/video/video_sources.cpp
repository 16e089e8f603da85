#include "sdk/device/video/video_sources.h"

#include <algorithm>
#include <cstdio>

#include "base/sdk_log.h"
#include "base/thread/thread_id.h"
#include "sdk/device/video/video_device_options.h"

namespace plax {

bool VideoSources::Start(const std::string& id, const VideoInParam& param) {
  const std::lock_guard lock(mutex_);
  return StartLocked(id, param);
}

bool VideoSources::StartLocked(const std::string& id, const VideoInParam& param) {
  bool was_running = false;
  std::shared_ptr<VideoSourceBase> source;
  if (const auto held = sources_.find(id); held != sources_.end()) {
    was_running = held->second.source->IsStarted();
    if (was_running && held->second.source->GetDeviceId() == param.path) {
      source = held->second.source;
    } else {
      held->second.source->Stop();
      sources_.erase(held);
    }
  }

  bool started = source != nullptr;
  if (!source) {
    source = environment_.make_source(param);
    started = source && source->Start(param, environment_.frame_callback(id));
  }
  std::string path;
  if (started) {
    path = source->GetDeviceId();
    sources_[id] = {source, param.is_decklink};
  } else {
    // A card id that no card has gives no source, and nothing to stop.
    if (source) source->Stop();
    sources_.erase(id);
  }

  param.reply.Post(thread_id::kVideoDeviceSession, PLAX_DEVICE_CAMERA, started);
  if (started) first_frame_pending_ = true;
  if (started != was_running && !param.is_decklink) {
    Report(started ? PLAX_DEVICE_STARTED : PLAX_DEVICE_ENDED, path);
  }
  NotifyCameraState();
  return started;
}

void VideoSources::End(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto held = sources_.find(id);
  if (held == sources_.end()) return;
  held->second.source->Stop();
  if (id == kMainCameraId) Report(PLAX_DEVICE_ENDED, "");
  sources_.erase(held);
  NotifyCameraState();
}

void VideoSources::StopAll() {
  const std::lock_guard lock(mutex_);
  for (auto& [id, entry] : sources_) entry.source->Stop();
  sources_.clear();
}

void VideoSources::CheckMainCamera(const DeviceList& cameras,
                                   const std::vector<std::string>& old_paths, int status) {
  const std::lock_guard lock(mutex_);
  std::string restart_path;
  const auto held = sources_.find(kMainCameraId);
  // A card is in no camera list: the check would put the first camera in its place.
  if (held != sources_.end() && !held->second.capture_card) {
    const std::shared_ptr<VideoSourceBase> source = held->second.source;
    const std::string device = source->GetDeviceId();
    const bool found = contains_path(cameras, device);
    restart_path = found ? device : cameras.empty() ? "" : cameras.front().path;

    if (source->IsStarted()) {
      if (found && checks_without_frame_ < 1) {
        checks_without_frame_ = 1;
      } else {
        status |= PLAX_DEVICE_ENDED;
        if (!source->Stop()) std::puts("stop video capture fail!");
      }
    }
    if (!found && std::find(old_paths.begin(), old_paths.end(), device) != old_paths.end()) {
      status |= PLAX_DEVICE_REMOVED;
    }
    if (!restart_path.empty() && !source->IsStarted()) {
      const VideoCaptureParam capture = source->GetCaptureParam();
      const VideoInParam param{.path = restart_path,
                               .width = capture.width,
                               .height = capture.height,
                               .mjpg = capture.mjpg,
                               .fps = capture.fps};
      if (StartLocked(kMainCameraId, param)) {
        status |= PLAX_DEVICE_RESTARTED;
        status = (status & PLAX_DEVICE_ENDED) ? status & ~PLAX_DEVICE_ENDED
                                              : status | PLAX_DEVICE_STARTED;
      } else {
        // Nothing runs now, whatever the list showed.
        status = (status & (PLAX_DEVICE_LIST_CHANGED | PLAX_DEVICE_REMOVED)) | PLAX_DEVICE_ENDED;
        restart_path.clear();
      }
    } else {
      restart_path.clear();
    }
  }
  if (status == 0) return;
  Report(status, restart_path);
  NotifyCameraState();
}

void VideoSources::OnFrame(const std::string& id, const PicRegion* picture) {
  if (id != kMainCameraId) return;
  if (picture && first_frame_pending_.exchange(false)) {
    log_info("[Video][IO]video frame get {0}x{1}", picture->width, picture->height);
  }
  checks_without_frame_ = 0;
}

void VideoSources::Report(int status, std::string path) {
  if (status & PLAX_DEVICE_STARTED) checks_without_frame_ = 0;
  status_.Post(status, std::move(path));
}

void VideoSources::NotifyCameraState() {
  const auto main = sources_.find(kMainCameraId);
  const bool started = main != sources_.end() && main->second.source->IsStarted();
  if (environment_.main_camera_state) environment_.main_camera_state(started);
}

}  // namespace plax
