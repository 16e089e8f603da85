// The audio processing that the capture path uses: the plug-in where it is loaded and starts, else
// the built-in module. Thread-safe, since the capture thread and a player's thread both feed it.
#pragma once

#include <memory>
#include <mutex>

#include "media/dsp/audio_processing_base.h"
#include "media/dsp/resampler_pool.h"

namespace plax_audio {

class AudioProcessing final : public IAudioProcessingBase {
 public:
  // Cheap when the switches have not changed, so it may precede every block. The module is chosen
  // by the first call after construction or `Reset`.
  bool Init(const ProcessingSwitches& switches) override;
  void Reset() override;

  // `GetApmSampleRate()`, also when the built-in module stands in for a plug-in that refused.
  int GetSampleRate() const override;
  bool IsEnabled() const override;

  // Without a module both succeed and leave the audio and `voice` alone.
  bool ProcessStream(std::span<int16_t> pcm, bool& voice, int64_t capture_time_ms) override;
  bool ProcessReverseStream(std::span<const int16_t> pcm, int delay_blocks) override;

  // A change starts a new module at once.
  void SetDumpEnabled(bool enabled) override;

 private:
  void Rebuild();

  mutable std::mutex mutex_;
  ProcessingSwitches switches_;
  bool dump_ = false;
  std::unique_ptr<IAudioProcessingBase> module_;
  int rate_hz_ = 0;  // of the callers' audio, while there is a module
  plax::ResamplerPool capture_resampler_;
  plax::ResamplerPool render_resampler_;
};

}  // namespace plax_audio
