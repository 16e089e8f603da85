// A player through PulseAudio. It keeps a buffer of 40 ms full, block by block, and so paces the
// decoding of the call.
#pragma once

#include "sdk/device/audio/audio_out_base.h"
#include "sdk/device/audio/drivers/audio_core_base.h"
#include "sdk/device/audio/drivers/stream_timing.h"

namespace plax {

class AudioOutPlay final : public AudioOutBase {
 public:
  explicit AudioOutPlay(AudioObjectType type,
                        AudioCoreBase::EndpointFinder find = pulse::FindAudioEndpoint)
      : type_(type), core_(type, "Play", std::move(find)) {}

  bool Start(const std::string& path, AudioOutCallbacks callbacks) override;
  bool Stop() override;
  bool IsStarted() const override { return core_.started(); }
  std::string GetDevicePath() const override { return core_.device_path(); }
  int GetPlayDelay() const override { return play_delay_ms_; }

 private:
  // The state of one thread.
  struct Run;

  AudioCoreBase::Exit Render(DeviceSignals& signals, Run& run);
  // False when less than a block is free.
  bool FillPass(Run& run);
  void CheckDrift(Run& run);
  void RequestRestart(const Run& run, AudioCoreBase::Exit exit);

  const AudioObjectType type_;
  std::atomic<int> play_delay_ms_ = 0;
  std::mutex restart_mutex_;
  RestartLimit restart_limit_;
  AudioCoreBase core_;
};

}  // namespace plax
