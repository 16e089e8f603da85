// The built-in processing, on webrtc-audio-processing. Not thread-safe.
#pragma once

#include <memory>

#include "media/dsp/audio_processing_base.h"

namespace webrtc {
class AudioProcessing;
}

namespace plax_audio {

class AudioProcessingForWebrtc final : public IAudioProcessingBase {
 public:
  AudioProcessingForWebrtc();
  ~AudioProcessingForWebrtc() override;

  bool Init(const ProcessingSwitches& switches) override;
  void Reset() override;
  int GetSampleRate() const override { return kBuiltInProcessingRateHz; }
  bool IsEnabled() const override;
  bool ProcessStream(std::span<int16_t> pcm, bool& voice, int64_t capture_time_ms) override;
  bool ProcessReverseStream(std::span<const int16_t> pcm, int delay_blocks) override;

 private:
  void Configure();
  bool ProcessBlock(std::span<int16_t> block, int delay_ms);

  std::unique_ptr<webrtc::AudioProcessing> module_;
  ProcessingSwitches switches_;
  int analog_level_ = 127;  // the gain control's idea of a microphone volume, handed back to it
  int render_delay_ms_ = 0;
};

}  // namespace plax_audio
