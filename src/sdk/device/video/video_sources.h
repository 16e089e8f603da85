// The started video sources under their ids, and what the camera check does to the main camera.
//
// Starts, ends and checks come on the video capture thread; frames on each source's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/device/device_info.h"
#include "sdk/device/device_reports.h"
#include "sdk/device/video/video_source.h"

namespace plax {

class VideoSources {
 public:
  struct Environment {
    // A new source for the request: a camera, or the card that it names; null when there is none.
    std::function<std::shared_ptr<VideoSourceBase>(const VideoInParam& param)> make_source;
    // Where the frames of the source under `id` go.
    std::function<VideoFrameCallback(const std::string& id)> frame_callback;
    // Whether the main camera runs, whenever that may have changed.
    std::function<void(bool started)> main_camera_state;
  };

  VideoSources(Environment environment, DeviceStatusReporter& status)
      : environment_(std::move(environment)), status_(status) {}

  // Keeps a source that runs on the same device. True when the source runs.
  bool Start(const std::string& id, const VideoInParam& param);
  // An unknown id does nothing.
  void End(const std::string& id);
  void StopAll();

  // Checks the main camera against the camera list that was just taken; `status` holds what the
  // list itself showed. Restarts a camera that is gone or has sent nothing since the last check.
  void CheckMainCamera(const DeviceList& cameras, const std::vector<std::string>& old_paths,
                       int status);

  // For every frame, before it is handed on.
  void OnFrame(const std::string& id, const PicRegion* picture);

 private:
  struct Entry {
    std::shared_ptr<VideoSourceBase> source;
    bool capture_card = false;
  };

  bool StartLocked(const std::string& id, const VideoInParam& param);
  void Report(int status, std::string path);
  void NotifyCameraState();

  const Environment environment_;
  DeviceStatusReporter& status_;

  std::recursive_mutex mutex_;  // the check restarts through StartLocked
  std::map<std::string, Entry> sources_;

  // Checks that found the main camera running since its last frame.
  std::atomic<int> checks_without_frame_ = 0;
  std::atomic<bool> first_frame_pending_ = false;
};

}  // namespace plax
