// Starts and ends the microphone and tells the application how it fares. While a status callback is
// set, it also watches the list of inputs and restarts a microphone that has gone or fallen silent.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "base/thread/repeat_timer.h"
#include "base/thread/request_limits.h"
#include "sdk/device/audio/audio_work_manager.h"
#include "sdk/device/device_reports.h"

namespace plax {

class MicrophoneControl {
 public:
  MicrophoneControl(AudioWorkMng& work, std::function<DeviceList()> list_inputs)
      : work_(work), list_inputs_(std::move(list_inputs)) {}

  // Once both audio threads run. The timer of an earlier start-up died with its thread.
  void Init(std::chrono::milliseconds check_period, std::chrono::milliseconds retry_delay);

  // On any thread.
  void SetStatusCallback(PLAXDeviceStatusCallback callback, const void* user_data);

  // On the audio device thread. Both cancel a pending retry.
  void Start(const std::string& path, DeviceStartReply reply);
  void End();

 private:
  void UpdateCheckTimer();
  void CheckAudioInDevices();
  DeviceList ExchangeKnownInputs(DeviceList inputs);
  bool Open(const std::string& path, bool automatic);
  void Restart(const std::string& path);

  AudioWorkMng& work_;
  const std::function<DeviceList()> list_inputs_;
  std::atomic<std::chrono::milliseconds> check_period_{};
  std::atomic<std::chrono::milliseconds> retry_delay_{};

  std::mutex mutex_;
  DeviceList known_inputs_;

  DeviceStatusReporter status_{PLAX_DEVICE_MICROPHONE, thread_id::kAudioDeviceSession,
                               "audio device check result={0}, {1}"};
  ubrik::WeakCallbackFlag retry_;
  ubrik::WeakCallbackFlag tasks_;
  RepeatTimer check_timer_;  // On the session thread.
  OneWaiting timer_update_;  // Of check_timer_, which follows the callback.
};

}  // namespace plax
