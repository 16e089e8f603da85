// The microphone through PulseAudio, in blocks of exactly 10 ms. When the device fails the thread
// just ends; the manager's device check notices the silence.
#pragma once

#include "sdk/device/audio/drivers/audio_core_base.h"
#include "sdk/device/audio_in_base.h"

namespace plax {

class AudioInCapture final : public AudioInBase {
 public:
  explicit AudioInCapture(AudioCoreBase::EndpointFinder find = pulse::FindAudioEndpoint)
      : core_(AudioObjectType::kMicrophone, "Capture", std::move(find)) {}

  bool Start(const std::string& path, AudioDataCallback callback) override;
  bool Stop() override;
  bool IsStarted() const override { return core_.started(); }
  std::string GetDevicePath() const override { return core_.device_path(); }
  // Refuses a level above 255.
  bool SetVolume(unsigned level) override;
  std::optional<unsigned> GetVolume() const override;
  int64_t GetLostTime() const override { return lost_ms_; }
  void ResetLostTime() override { lost_ms_ = 0; }

 private:
  AudioCoreBase::Exit Capture(DeviceSignals& signals, pulse::RecordStream& stream,
                              const pulse::StreamFormat& format, const AudioDataCallback& callback);

  std::atomic<int64_t> lost_ms_ = 0;
  AudioCoreBase core_;
};

}  // namespace plax
