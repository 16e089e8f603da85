/*
 * Forwards the interface to the plug-in's functions, working on one handle that `Init` creates and
 * `Reset` destroys. Processing fails without a handle or when the function it needs is null.
 */
#include "media/dsp/audio_processing_for_plax.h"

namespace plax_audio {

bool AudioProcessingForPlax::Init(const ProcessingSwitches& switches) {
  // A live handle is kept, so new switches go to the same instance.
  if (!handle_) handle_ = plugin_->create();
  if (!handle_) return false;
  const auto [aec, ns, vad, agc] = switches;
  // The plain `init` below is the fallback when `init_ex` is null or fails; it gets neither `agc`
  // nor `dump_`.
  if (plugin_->init_ex && plugin_->init_ex(handle_, GetSampleRate(), aec, ns, vad, agc, dump_)) {
    return true;
  }
  return plugin_->init && plugin_->init(handle_, GetSampleRate(), aec, ns, vad);
}

void AudioProcessingForPlax::Reset() {
  if (handle_ && plugin_->destroy) plugin_->destroy(handle_);
  handle_ = nullptr;
}

bool AudioProcessingForPlax::ProcessStream(std::span<int16_t> pcm, bool& voice,
                                           int64_t capture_time_ms) {
  if (!handle_ || !plugin_->process) return false;
  uint8_t has_voice = 1;
  // The time travels as two 32-bit halves, the low one first.
  if (!plugin_->process(handle_, pcm.data(), static_cast<int>(pcm.size()), &has_voice,
                        static_cast<uint32_t>(capture_time_ms),
                        static_cast<uint32_t>(capture_time_ms >> 32))) {
    return false;
  }
  voice = has_voice != 0;
  return true;
}

bool AudioProcessingForPlax::ProcessReverseStream(std::span<const int16_t> pcm, int delay_blocks) {
  return handle_ && plugin_->reverse_stream &&
         plugin_->reverse_stream(handle_, pcm.data(), static_cast<int>(pcm.size()), 0, 0,
                                 delay_blocks);
}

}  // namespace plax_audio
