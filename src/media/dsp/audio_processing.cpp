/*
 * Puts one processing module behind a lock and converts audio between the callers' rate and the
 * module's. The first `Init` picks the module and a dump change picks it anew; changed switches go
 * to the one in place. Captured audio goes to the module and back through one resampler pool,
 * while playback goes one way through another. `Rebuild` takes no lock itself, so its callers must
 * hold `mutex_`.
 */
#include "media/dsp/audio_processing.h"

#include <algorithm>

#include "media/dsp/apm_loader.h"
#include "media/dsp/audio_processing_for_plax.h"
#include "media/dsp/audio_processing_for_webrtc.h"

namespace plax_audio {
namespace {

std::unique_ptr<IAudioProcessingBase> CreateAudioProcessingImpl(const ProcessingSwitches& switches,
                                                                bool dump) {
  if (auto plugin = loaded_apm_plugin()) {
    auto module = std::make_unique<AudioProcessingForPlax>(std::move(plugin));
    // The flag must be set before `Init`, which hands it to the plug-in. If that `Init` fails, the
    // module is destroyed at the end of this scope and the built-in one is tried.
    module->SetDumpEnabled(dump);
    if (module->Init(switches)) return module;
  }
  auto module = std::make_unique<AudioProcessingForWebrtc>();
  if (module->Init(switches)) return module;
  return nullptr;
}

}  // namespace

bool AudioProcessing::Init(const ProcessingSwitches& switches) {
  std::lock_guard lock(mutex_);
  const bool changed = switches != switches_;
  switches_ = switches;
  if (!module_) {
    Rebuild();
  } else if (changed) {
    module_->Init(switches);
  }
  return module_ != nullptr;
}

void AudioProcessing::Rebuild() {
  module_ = CreateAudioProcessingImpl(switches_, dump_);
  // The callers' rate, from which the module's may differ. With 48000 here and a module at 32000,
  // 10 ms arrive as 480 samples, are processed as 320 and return as 480.
  rate_hz_ = GetApmSampleRate();
  capture_resampler_.Clear();
  render_resampler_.Clear();
}

void AudioProcessing::Reset() {
  std::lock_guard lock(mutex_);
  module_.reset();
}

int AudioProcessing::GetSampleRate() const {
  std::lock_guard lock(mutex_);
  return module_ ? rate_hz_ : GetApmSampleRate();
}

bool AudioProcessing::IsEnabled() const {
  std::lock_guard lock(mutex_);
  return module_ && module_->IsEnabled();
}

bool AudioProcessing::ProcessStream(std::span<int16_t> pcm, bool& voice, int64_t capture_time_ms) {
  std::lock_guard lock(mutex_);
  if (!module_) return true;
  const int module_rate_hz = module_->GetSampleRate();
  if (module_rate_hz == rate_hz_) return module_->ProcessStream(pcm, voice, capture_time_ms);

  plax::Pcm converted = capture_resampler_.Resample(pcm, rate_hz_, module_rate_hz);
  if (!module_->ProcessStream(converted, voice, capture_time_ms)) return false;
  std::ranges::copy(capture_resampler_.Resample(converted, module_rate_hz, rate_hz_), pcm.begin());
  return true;
}

// The separate pool keeps the playback's filter history apart from the capture's, as a pool holds
// one resampler for each pair of rates.
bool AudioProcessing::ProcessReverseStream(std::span<const int16_t> pcm, int delay_blocks) {
  std::lock_guard lock(mutex_);
  if (!module_) return true;
  return module_->ProcessReverseStream(
      render_resampler_.Resample(pcm, rate_hz_, module_->GetSampleRate()), delay_blocks);
}

void AudioProcessing::SetDumpEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (enabled == dump_) return;
  dump_ = enabled;
  Rebuild();
}

}  // namespace plax_audio
