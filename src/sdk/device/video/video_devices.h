// The front of every video source: the main camera, further cameras under the application's ids,
// capture cards, and the pictures that the application pushes.
//
// Any thread may call. Starts and ends only post to the video capture thread, which carries them
// out in order; results and status reports come on the video device session thread. Outside Init
// and Cleanup those requests are dropped without an answer.
//
// A host may ask faster than the capture thread carries requests out. At most kMaxWaitingRequests
// starts wait for it; one more is refused, answered false. An end of a source that waits takes a
// newer one in, unless a start of that source was sent after it. Starts that still wait at Cleanup
// are answered false, not carried out.
#pragma once

#include <plax/device.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/singleton.h"
#include "base/thread/framework_thread.h"
#include "base/thread/repeat_timer.h"
#include "base/thread/request_limits.h"
#include "sdk/device/audio_in_base.h"
#include "sdk/device/device_reports.h"
#include "sdk/device/video/capture_data_output.h"
#include "sdk/device/video/custom_video_input.h"
#include "sdk/device/video/video_device_options.h"
#include "sdk/device/video/video_sources.h"

namespace plax {

class DeckLinkDeviceDiscovery;
class DeckLinkVideoManager;

class VideoDevices : public ubrik::Singleton<VideoDevices> {
 public:
  VideoDevices();
  ~VideoDevices();

  // Starts the two threads and the discovery of capture cards. Neither this nor Cleanup may be
  // called from a callback.
  void Init(VideoDeviceOptions options = {});
  // Ends every source, and the threads.
  void Cleanup();

  // The cameras, then the capture cards. Runs on the calling thread.
  DeviceList EnumVideoDevices() const;
  // For AudioDeviceOptions. It may be taken before Init and outlive this object.
  CaptureCardAudio capture_card_audio() const;

  // `id` is kMainCameraId or the application's own. An empty path is the first camera.
  void StartDevice(std::string id, std::string path, int fps, const std::string& json,
                   DeviceStartReply reply);
  void EndDevice(std::string id);

  // While there is a callback, the cameras are checked and a lost main camera is restarted.
  void AddDeviceStatusCallback(PLAXDeviceStatusCallback callback, const void* user_data);
  void RemoveDeviceStatusCallback();

  // The pictures of all started sources, in the format of the JSON's "subtype".
  void SetVideoDataCb(const std::string& json, PLAXVideoDataCallback callback,
                      const void* user_data);

  // Hands a copy to the call and to live streaming before it returns. False for a picture that is
  // refused, and outside Init and Cleanup.
  bool CustomVideoFrame(int64_t time_ms, ByteView data, uint32_t width, uint32_t height,
                        const std::string& json);

 private:
  // Null outside Init and Cleanup.
  std::shared_ptr<const VideoDeviceOptions> options() const;
  void set_options(std::shared_ptr<const VideoDeviceOptions> options);

  DeviceList ListCameras() const;
  std::shared_ptr<VideoSourceBase> MakeSource(const VideoInParam& param) const;
  void OnCaptureFrame(const std::string& id, const std::shared_ptr<const PicRegion>& picture);

  // The camera check: the timer on the session thread, the check itself on the capture thread.
  void UpdateCheckTimer();
  void OnDeviceCheckTimer();
  void CheckDevices(const std::vector<std::string>& old_paths);

  mutable std::mutex options_mutex_;
  std::shared_ptr<const VideoDeviceOptions> options_;

  const std::shared_ptr<DeckLinkDeviceDiscovery> discovery_;
  const std::shared_ptr<DeckLinkVideoManager> cards_;

  CustomVideoInput custom_input_;
  std::atomic<int> pending_custom_frames_ = 0;
  CaptureDataOutput capture_data_;

  std::mutex cameras_mutex_;
  DeviceList known_cameras_;  // the baseline of the check
  DeviceStatusReporter status_{PLAX_DEVICE_CAMERA, thread_id::kVideoDeviceSession,
                               "video device check result={0},{1}"};
  VideoSources sources_;

  ubrik::WeakCallbackFlag tasks_;  // of the two threads and the sources' frames
  RepeatTimer check_timer_;        // on the session thread
  OneWaiting timer_update_;        // of check_timer_, which follows the status callback

  RequestBudget starts_;
  WaitingChanges<std::string, std::monostate> ends_;  // By source id.

  WorkThread capture_thread_{thread_id::kVideoCapture, "video capture thread"};
  WorkThread session_thread_{thread_id::kVideoDeviceSession, "video device session thread"};
};

}  // namespace plax
