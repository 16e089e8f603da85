// Processing by one instance of the plug-in. Not thread-safe.
#pragma once

#include <memory>

#include "media/dsp/apm_loader.h"
#include "media/dsp/audio_processing_base.h"

namespace plax_audio {

// Owns one plug-in handle and shares the function table that operates on it. Copying is deleted,
// since two owners would destroy the same handle twice; the destructor gives it up through
// `Reset`.
class AudioProcessingForPlax final : public IAudioProcessingBase {
 public:
  explicit AudioProcessingForPlax(std::shared_ptr<const ApmPlugin> plugin)
      : plugin_(std::move(plugin)) {}
  AudioProcessingForPlax(const AudioProcessingForPlax&) = delete;
  AudioProcessingForPlax& operator=(const AudioProcessingForPlax&) = delete;
  ~AudioProcessingForPlax() override { Reset(); }

  bool Init(const ProcessingSwitches& switches) override;
  void Reset() override;
  int GetSampleRate() const override { return kPluginProcessingRateHz; }
  bool IsEnabled() const override { return handle_ != nullptr; }
  bool ProcessStream(std::span<int16_t> pcm, bool& voice, int64_t capture_time_ms) override;
  bool ProcessReverseStream(std::span<const int16_t> pcm, int delay_blocks) override;

  // Applies at the next `Init`.
  void SetDumpEnabled(bool enabled) override { dump_ = enabled; }

 private:
  // Keeps the table alive until the destructor's `Reset` has called `destroy`, since members are
  // released after the destructor's body.
  const std::shared_ptr<const ApmPlugin> plugin_;
  ApmPlugin::Handle handle_ = nullptr;
  bool dump_ = false;
};

}  // namespace plax_audio
