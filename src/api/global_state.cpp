#include "api/global_state.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "api/call_factory.h"
#include "api/live_part.h"
#include "base/at_exit.h"
#include "base/file_util.h"
#include "base/immortal.h"
#include "base/pcm_dump.h"
#include "base/sdk_log.h"
#include "base/thread/framework_thread.h"
#include "base/thread/thread_id.h"
#include "media/dsp/apm_loader.h"
#include "platform/crash/crash_handler.h"
#include "sdk/channel/vchat_manager.h"
#include "sdk/cloud/http_manager.h"
#include "sdk/cloud/upload_manager.h"
#include "sdk/config/plax_config.h"
#include "sdk/device/audio/audio_devices.h"
#include "sdk/device/audio/audio_work_manager.h"
#include "sdk/device/video/video_devices.h"

namespace plax::api {
namespace {

constexpr char kDumpFileName[] = "velmora_plax.dmp";
constexpr char kPlugInFileName[] = "libplax_audio_process.so";

// Never destroyed: a host that exits without clean-up leaves the threads running, and static
// destructors must not join them or free what they use.
struct GlobalState {
  // Held through each whole start-up and clean-up; guards all below. The flags are also read
  // without it by the other exports, on any thread.
  std::mutex sequence;
  std::atomic<bool> call_part = false;
  std::atomic<bool> live_part = false;
  std::unique_ptr<ubrik::AtExitManager> at_exit;
  std::unique_ptr<CrashHandler> crash_handler;  // Restores the earlier actions when it goes.
  std::unique_ptr<WorkThread> misc_thread;
  std::atomic<bool> foundation_built = false;
};

GlobalState& state() {
  static Immortal<GlobalState> instance;
  return *instance;
}

std::atomic<bool>& flag(LibraryPart part) {
  return part == LibraryPart::kCall ? state().call_part : state().live_part;
}

int log_level(bool debug_log) {
  std::error_code error;
  const bool pro_log = std::filesystem::exists(GetAppFilePath("pro_log"), error);
  return static_cast<int>(debug_log || pro_log ? SdkLogLevel::kDetail : SdkLogLevel::kInfo);
}

void StartDevices() {
  const auto video = VideoDevices::GetInstance();
  AudioDevices::GetInstance()->Init({
      .live_audio = SendLiveAudio,
      .capture_cards = video->capture_card_audio(),
  });
  video->Init({
      .call_video =
          [](const std::shared_ptr<const PicRegion>& picture, bool custom) {
            const auto manager = VChatManager::GetExistingInstance();
            return manager && manager->OnCaptureVideo(picture, custom);
          },
      .live_video = SendLiveVideo,
      .main_camera_state =
          [](bool started) {
            if (const auto manager = VChatManager::GetExistingInstance()) {
              manager->requests().SetCameraStarted(started);
            }
          },
  });
}

void BuildFoundation(bool debug_log, const std::string& data_folder) {
  GlobalState& global = state();
  // The plug-in first, so that a crash inside it counts as one of ours.
  plax_audio::PLAXApmLoader::GetInstance()->Load();
  const std::string folder = CutDataFolder(data_folder);
  global.crash_handler = std::make_unique<CrashHandler>(folder + kDumpFileName, kPlugInFileName);
  global.at_exit = std::make_unique<ubrik::AtExitManager>();

  StartDevices();
  global.misc_thread = std::make_unique<WorkThread>(thread_id::kMisc, "misc thread");
  global.misc_thread->StartWithLoop();

  HttpManager::GetInstance()->OpenLog(data_folder);
  PLAXConfig::GetInstance()->UpdateClient([&](ClientSettings& client) {
    client.data_folder = folder;
    client.log_level = log_level(debug_log);
  });
  SetPcmDumpFolder(folder);
  ClearPcmDumpFolder();
  global.foundation_built = true;
}

void TakeDownFoundation() {
  GlobalState& global = state();
  global.foundation_built = false;
  // Nothing may start an upload once the HTTP layer goes, so its users stop first.
  UploadMng::GetInstance()->set_closing(true);
  global.misc_thread->Stop();
  global.misc_thread.reset();
  HttpManager::GetInstance()->Shutdown();

  AudioDevices::GetInstance()->Cleanup();
  VideoDevices::GetInstance()->Cleanup();
  // The audio threads have stopped, so nobody uses the plug-in any more.
  plax_audio::PLAXApmLoader::GetInstance()->Unload();
  global.crash_handler.reset();

  std::puts("====================== g_at_manager reset");
  global.at_exit.reset();
}

}  // namespace

std::string CutDataFolder(const std::string& data_folder) {
  const size_t separator = data_folder.find_last_of('/');
  if (separator == std::string::npos || separator == 0) return {};
  return data_folder.substr(0, separator + 1);
}

bool IsStarted(LibraryPart part) {
  return flag(part);
}

bool IsFoundationBuilt() {
  return state().foundation_built;
}

bool GlobalInit(LibraryPart part, bool debug_log, const std::string& data_folder,
                const std::function<void()>& start_part) {
  const std::lock_guard lock(state().sequence);
  if (flag(part)) return false;
  if (!IsFoundationBuilt()) BuildFoundation(debug_log, data_folder);
  flag(part) = true;
  start_part();
  return true;
}

void GlobalCleanup(LibraryPart part) {
  const std::lock_guard lock(state().sequence);
  if (!flag(part)) return;
  flag(part) = false;
  const bool last_part = !state().call_part && !state().live_part && IsFoundationBuilt();
  // What still waits for the device part's threads is answered as refused from now, so that
  // neither the part's clean-up nor the stops of those threads, the misc thread's first, is held
  // up by a backlog of slow starts.
  if (last_part) AudioDevices::GetInstance()->RefuseWaitingRequests();
  if (part == LibraryPart::kCall) {
    // The call goes before the audio it plays.
    if (const auto manager = VChatManager::GetExistingInstance()) manager->Cleanup();
    AudioWorkMng::GetInstance()->Cleanup();
  } else {
    EndLivePart();
  }
  if (last_part) TakeDownFoundation();
}

}  // namespace plax::api
