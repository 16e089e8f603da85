/*
 * Runs captured audio through a WebRTC processing instance in blocks of 10 ms, converting samples
 * to float and back. `ProcessReverseStream` feeds playback to the echo canceller and records its
 * delay, which `ProcessStream` adds to the length and age of the captured audio. A change of
 * switches replaces the instance. An incomplete block at the end of the input is left unprocessed.
 */
#include "media/dsp/audio_processing_for_webrtc.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/time_util.h"

namespace plax_audio {
namespace {

constexpr size_t kBlockSamples = kBuiltInProcessingRateHz / 100;
constexpr int kBlockMs = 10;
constexpr int64_t kMaxDelayMs = 500;  // the module's own limit
constexpr float kFullScale = 32768;

using FloatBlock = std::array<float, kBlockSamples>;

webrtc::StreamConfig mono() {
  return {kBuiltInProcessingRateHz, 1};
}

FloatBlock to_float(std::span<const int16_t> block) {
  FloatBlock samples;
  std::ranges::transform(block, samples.begin(), [](int16_t s) { return s / kFullScale; });
  return samples;
}

int16_t to_sample(float value) {
  // A value of 1.0 scales to 32768, one above the largest sample, so the clamp must come before
  // the narrowing cast.
  return static_cast<int16_t>(std::lrint(std::clamp(value * kFullScale, -32768.0f, 32767.0f)));
}

}  // namespace

AudioProcessingForWebrtc::AudioProcessingForWebrtc() = default;
AudioProcessingForWebrtc::~AudioProcessingForWebrtc() = default;

bool AudioProcessingForWebrtc::Init(const ProcessingSwitches& switches) {
  // Equal switches keep the instance and with it what it has adapted to; other switches start
  // afresh.
  if (module_ && switches == switches_) return true;
  module_.reset(webrtc::AudioProcessing::Create());
  // The four formats are capture in, capture out, playback in and playback out.
  if (!module_ || module_->Initialize({{mono(), mono(), mono(), mono()}}) != 0) {
    Reset();
    return false;
  }
  // `Configure` reads the member, so the switches are stored first.
  switches_ = switches;
  Configure();
  return true;
}

void AudioProcessingForWebrtc::Configure() {
  module_->level_estimator()->Enable(true);

  webrtc::EchoCancellation& echo = *module_->echo_cancellation();
  echo.Enable(switches_.aec);
  echo.enable_drift_compensation(false);
  echo.set_suppression_level(webrtc::EchoCancellation::kHighSuppression);

  webrtc::GainControl& gain = *module_->gain_control();
  gain.Enable(switches_.agc);
  // In this mode the gain control expects a volume before each block and suggests one after it,
  // which `ProcessBlock` carries over.
  gain.set_mode(webrtc::GainControl::kAdaptiveAnalog);
  gain.set_analog_level_limits(0, 255);
  gain.set_target_level_dbfs(3);
  gain.set_compression_gain_db(9);

  module_->high_pass_filter()->Enable(switches_.ns);
  module_->noise_suppression()->Enable(switches_.ns);
  module_->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh);

  module_->voice_detection()->Enable(switches_.vad);
  module_->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
}

void AudioProcessingForWebrtc::Reset() {
  module_.reset();
}

bool AudioProcessingForWebrtc::IsEnabled() const {
  return module_ && (switches_.aec || switches_.ns || switches_.vad || switches_.agc);
}

bool AudioProcessingForWebrtc::ProcessStream(std::span<int16_t> pcm, bool& voice,
                                             int64_t capture_time_ms) {
  if (!IsEnabled()) return false;
  const auto length_ms = static_cast<int64_t>(pcm.size() / kBlockSamples) * kBlockMs;
  const int64_t age_ms = plax::time_ms_ftime() - capture_time_ms;
  // With 3 blocks of playback delay, 20 ms of input and an age of 15 ms this is 30 + 20 + 15 = 65.
  // The age can turn negative when the wall clock steps back, hence the lower bound.
  const int64_t delay_ms =
      std::clamp<int64_t>(render_delay_ms_ + length_ms + age_ms, 0, kMaxDelayMs);

  bool any_voice = false;
  for (; pcm.size() >= kBlockSamples; pcm = pcm.subspan(kBlockSamples)) {
    // A failure here leaves the earlier blocks already processed in place.
    if (!ProcessBlock(pcm.first(kBlockSamples), static_cast<int>(delay_ms))) return false;
    any_voice |= module_->voice_detection()->stream_has_voice();
  }
  // With detection off, the audio counts as voice.
  voice = any_voice || !switches_.vad;
  return true;
}

bool AudioProcessingForWebrtc::ProcessBlock(std::span<int16_t> block, int delay_ms) {
  // The library wants the delay and the volume set anew before each `ProcessStream`.
  module_->set_stream_delay_ms(delay_ms);
  module_->gain_control()->set_stream_analog_level(analog_level_);
  FloatBlock samples = to_float(block);
  float* const channel = samples.data();
  if (module_->ProcessStream(&channel, mono(), mono(), &channel) != 0) return false;
  std::ranges::transform(samples, block.begin(), to_sample);
  analog_level_ = module_->gain_control()->stream_analog_level();
  return true;
}

bool AudioProcessingForWebrtc::ProcessReverseStream(std::span<const int16_t> pcm,
                                                    int delay_blocks) {
  if (!module_ || !switches_.aec) return false;
  render_delay_ms_ = delay_blocks * kBlockMs;
  for (; pcm.size() >= kBlockSamples; pcm = pcm.subspan(kBlockSamples)) {
    FloatBlock samples = to_float(pcm.first(kBlockSamples));
    float* const channel = samples.data();
    // The playback written back to `samples` is dropped; the call matters for what the echo
    // canceller takes from it.
    if (module_->ProcessReverseStream(&channel, mono(), mono(), &channel) != 0) return false;
  }
  return true;
}

}  // namespace plax_audio
