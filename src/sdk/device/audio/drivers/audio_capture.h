// The microphone through ALSA, in blocks of exactly 10 ms. When the device fails the thread just
// ends; the manager's device check notices the silence.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/alsa/recording.h"
#include "sdk/device/audio/drivers/device_thread.h"
#include "sdk/device/audio_in_base.h"

namespace plax {

class AudioCapture final : public AudioInBase {
 public:
  bool Start(const std::string& path, AudioDataCallback callback) override;
  bool Stop() override;
  bool IsStarted() const override { return started_; }
  std::string GetDevicePath() const override;
  // A level above 255 counts as 255.
  bool SetVolume(unsigned level) override;
  std::optional<unsigned> GetVolume() const override;
  // Negative while the device runs ahead of the clock.
  int64_t GetLostTime() const override { return lag_ms_; }
  void ResetLostTime() override;

 private:
  bool StopLocked();
  void Capture(DeviceSignals& signals, alsa::Recording& recording,
               const AudioDataCallback& callback);

  std::atomic<bool> started_ = false;
  std::atomic<int64_t> lag_ms_ = 0;
  std::atomic<bool> restart_lag_ = false;

  mutable std::mutex control_mutex_;
  std::optional<alsa::Device> device_;
  DeviceThread thread_{"audio capture", "[Audio][Device]audio capture "};
};

}  // namespace plax
