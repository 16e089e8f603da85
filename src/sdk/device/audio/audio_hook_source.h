// Another program's sound as a device: polls the hook, passes its audio on and reports its status.
#pragma once

#include <string>

#include "base/thread/repeat_timer.h"
#include "sdk/device/audio/audio_hook_service.h"
#include "sdk/device/audio/local_audio_router.h"
#include "sdk/device/device_reports.h"

namespace plax {

// Belongs to the audio device thread, except for `status()`.
class AudioHookSource {
 public:
  explicit AudioHookSource(LocalAudioRouter& router) : router_(router) {}

  // False while a hook runs, which is left alone.
  bool Start(const std::string& program);
  void End();

  DeviceStatusReporter& status() { return status_; }

 private:
  void Poll();

  LocalAudioRouter& router_;
  AudioHookService service_;
  bool heard_ = false;  // The start is reported with the first audio.
  DeviceStatusReporter status_{PLAX_DEVICE_AUDIO_HOOK, thread_id::kAudioDeviceSession,
                               "audio hook device check result={0}, {1}"};
  RepeatTimer poll_timer_;
};

}  // namespace plax
