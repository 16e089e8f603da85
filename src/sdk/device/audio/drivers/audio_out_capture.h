// What a speaker plays, from the monitor of its PulseAudio sink: 16-bit at the sink's own rate and
// channels, in packets of any length. When the sink goes, the packets simply end.
#pragma once

#include "sdk/device/audio/drivers/audio_core_base.h"
#include "sdk/device/audio_in_base.h"

namespace plax {

class AudioOutCapture final : public AudioInBase {
 public:
  explicit AudioOutCapture(AudioCoreBase::EndpointFinder find = pulse::FindAudioEndpoint)
      : core_(AudioObjectType::kLoopback, "PlayCapture", std::move(find)) {}

  bool Start(const std::string& path, AudioDataCallback callback) override;
  bool Stop() override { return core_.Stop(); }
  bool IsStarted() const override { return core_.started(); }
  // As it was given to Start.
  std::string GetDevicePath() const override;

 private:
  mutable std::mutex mutex_;
  std::string path_;
  AudioCoreBase core_;
};

}  // namespace plax
