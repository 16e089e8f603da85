#include "sdk/device/video/video_devices.h"

#include "base/sdk_log.h"
#include "base/time_util.h"
#include "platform/decklink/driver.h"
#include "platform/v4l2/system_calls.h"
#include "sdk/cloud/event_track.h"
#include "sdk/device/video/camera_list.h"
#include "sdk/device/video/decklink_video_manager.h"
#include "sdk/device/video/video_capture.h"

namespace plax {
namespace {

// Beyond this many pictures in hand at once, the application's next one is refused.
constexpr int kMaxPendingCustomFrames = 2;

}  // namespace

VideoDevices::VideoDevices()
    : discovery_(std::make_shared<DeckLinkDeviceDiscovery>()),
      cards_(std::make_shared<DeckLinkVideoManager>(discovery_)),
      sources_({.make_source = [this](const VideoInParam& param) { return MakeSource(param); },
                .frame_callback = [this](const std::string& id) -> VideoFrameCallback {
                  return tasks_.MakeWeakCallback(&VideoDevices::OnCaptureFrame, this, id);
                },
                .main_camera_state =
                    [this](bool started) {
                      if (const auto current = options(); current && current->main_camera_state) {
                        current->main_camera_state(started);
                      }
                    }},
               status_) {}

VideoDevices::~VideoDevices() {
  Cleanup();
}

void VideoDevices::Init(VideoDeviceOptions options) {
  if (this->options()) return;
  if (!options.cameras) options.cameras = v4l2::machine_system_calls();
  if (!options.capture_cards) options.capture_cards = decklink::machine_driver();
  const auto driver = options.capture_cards;
  set_options(std::make_shared<const VideoDeviceOptions>(std::move(options)));
  capture_thread_.StartWithLoop();
  session_thread_.StartWithLoop();
  discovery_->InstallNotifications(driver);
  UpdateCheckTimer();
}

void VideoDevices::Cleanup() {
  if (!options()) return;
  // The thread runs what is queued before it ends; the starts among it only answer false. Then no
  // start can come.
  starts_.Close();
  capture_thread_.Stop();
  starts_.Reopen();
  sources_.StopAll();
  check_timer_.Stop();
  session_thread_.Stop();
  ends_.Clear();
  discovery_->Cleanup();
  set_options(nullptr);
  log_info("VideoDevices  clean up end.");
}

DeviceList VideoDevices::ListCameras() const {
  DeviceList cameras;
  const auto current = options();
  EnumVideoCaptureDevices(current ? *current->cameras : *v4l2::machine_system_calls(), cameras);
  return cameras;
}

DeviceList VideoDevices::EnumVideoDevices() const {
  DeviceList devices = ListCameras();
  for (DeviceInfo& card : discovery_->GetDeviceList()) devices.push_back(std::move(card));
  return devices;
}

CaptureCardAudio VideoDevices::capture_card_audio() const {
  return {.list = [discovery = discovery_] { return discovery->GetDeviceList(); },
          .find = [discovery = discovery_,
                   cards = cards_](const std::string& path) -> std::shared_ptr<AudioInBase> {
            // Most paths are microphones; they are not logged as unknown cards.
            if (!discovery->GetDevice(path).card) return nullptr;
            const auto card = cards->GetOrCreate(path);
            if (!card) return nullptr;
            return std::make_shared<DeckLinkAudioInput>(card);
          }};
}

std::shared_ptr<VideoSourceBase> VideoDevices::MakeSource(const VideoInParam& param) const {
  if (param.is_decklink) return cards_->GetOrCreate(param.path);
  const auto current = options();
  return std::make_shared<VideoCapture>(current ? current->cameras : v4l2::machine_system_calls());
}

void VideoDevices::StartDevice(std::string id, std::string path, int fps, const std::string& json,
                               DeviceStartReply reply) {
  const auto refuse = [reply] {
    reply.Post(thread_id::kVideoDeviceSession, PLAX_DEVICE_CAMERA, false);
  };
  const bool sent = starts_.Send(
      [this](std::function<void()> task) {
        capture_thread_.PostTask(tasks_.MakeWeakClosure(std::move(task)));
      },
      [this, id, param = VideoInParam::FromRequest(std::move(path), fps, json, reply)] {
        sources_.Start(id, param);
      },
      refuse);
  // Only a start that was queued parts the end that waits from the next one; a refused start
  // leaves them to merge, so that a flood of starts and ends queues no task per end.
  if (sent) {
    ends_.Separate(id);
    return;
  }
  log_error("{0} camera starts wait, or the capture thread stops: one more is refused",
            kMaxWaitingRequests);
  refuse();
}

void VideoDevices::EndDevice(std::string id) {
  const bool sent = ends_.Send(
      id, std::monostate{},
      [this](std::function<void()> task) {
        return capture_thread_.PostTask(tasks_.MakeWeakClosure(std::move(task)));
      },
      [this, id](std::monostate) { sources_.End(id); });
  if (!sent) log_error("{0} camera ends wait, the end of {1} is dropped", kMaxWaitingRequests, id);
}

void VideoDevices::AddDeviceStatusCallback(PLAXDeviceStatusCallback callback,
                                           const void* user_data) {
  {
    const std::lock_guard lock(cameras_mutex_);
    if (callback && !status_.has_callback()) known_cameras_ = ListCameras();
    status_.SetCallback(callback, user_data);
  }
  UpdateCheckTimer();
}

void VideoDevices::RemoveDeviceStatusCallback() {
  AddDeviceStatusCallback(nullptr, nullptr);
}

void VideoDevices::UpdateCheckTimer() {
  timer_update_.Send([this](ubrik::Closure task) { session_thread_.PostTask(std::move(task)); },
                     tasks_.MakeWeakClosure([this] {
                       const bool wanted = status_.has_callback();
                       if (wanted == check_timer_.running()) return;
                       log_info(wanted ? "start device check" : "end device check");
                       check_timer_.Stop();
                       if (const auto current = options(); wanted && current) {
                         check_timer_.Start(current->check_period,
                                            [this] { OnDeviceCheckTimer(); });
                       }
                     }));
}

void VideoDevices::OnDeviceCheckTimer() {
  if (!status_.has_callback()) return;
  std::vector<std::string> old_paths;
  {
    const std::lock_guard lock(cameras_mutex_);
    for (const DeviceInfo& camera : known_cameras_) old_paths.push_back(camera.path);
  }
  capture_thread_.PostTask(tasks_.MakeWeakClosure(
      [this, old_paths = std::move(old_paths)] { CheckDevices(old_paths); }));
}

void VideoDevices::CheckDevices(const std::vector<std::string>& old_paths) {
  DeviceList cameras = ListCameras();
  bool changed = cameras.size() != old_paths.size();
  for (size_t i = 0; !changed && i < cameras.size(); ++i) changed = cameras[i].path != old_paths[i];
  {
    const std::lock_guard lock(cameras_mutex_);
    known_cameras_ = cameras;
  }
  sources_.CheckMainCamera(cameras, old_paths, changed ? PLAX_DEVICE_LIST_CHANGED : 0);
}

void VideoDevices::SetVideoDataCb(const std::string& json, PLAXVideoDataCallback callback,
                                  const void* user_data) {
  log_info("set video capture cb {0}", json);
  capture_data_.SetCallback(json, callback, user_data);
}

void VideoDevices::OnCaptureFrame(const std::string& id,
                                  const std::shared_ptr<const PicRegion>& picture) {
  if (!picture) return;
  sources_.OnFrame(id, picture.get());
  const auto current = options();
  if (!current) return;
  if (id == kMainCameraId && current->call_video) current->call_video(picture, false);
  if (current->live_video) current->live_video(id, picture);
  capture_data_.Deliver(id, *picture);
}

bool VideoDevices::CustomVideoFrame(int64_t time_ms, ByteView data, uint32_t width, uint32_t height,
                                    const std::string& json) {
  const auto sinks = options();
  if (!sinks || pending_custom_frames_ > kMaxPendingCustomFrames) return false;
  const auto picture = custom_input_.Accept(time_ms_ftime(), time_ms, data, width, height, json);
  if (!picture) return false;
  ++pending_custom_frames_;
  if (sinks->call_video && sinks->call_video(picture, true)) {
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kCustomVideoParam);
  }
  if (sinks->live_video) sinks->live_video(kCustomVideoId, picture);
  --pending_custom_frames_;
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
