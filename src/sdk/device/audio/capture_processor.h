// Turns what the microphone delivers into what the call may send: brings it to the processing rate,
// has it cleaned, sets its level and fades it out when nobody has spoken for a while.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "media/dsp/howling_suppress.h"
#include "media/dsp/resampler_pool.h"
#include "sdk/device/audio/audio_types.h"

namespace plax {

// Mono PCM at the processing rate.
struct CapturedAudio {
  Pcm pcm;
  int rate_hz = 0;
  bool silent = false;  // Muted or faded out: not to be sent.
  int64_t time_ms = 0;  // Wall clock.
};

// Thread-safe.
class CaptureProcessor {
 public:
  // Removes echo and noise in place, and says whether the block holds a voice.
  using Cleaner = std::function<bool(std::span<int16_t> pcm, int64_t time_ms)>;

  explicit CaptureProcessor(const AudioControls& controls) : controls_(controls) {}

  CapturedAudio Process(PcmView mono, int rate_hz, const Cleaner& clean);

  // The highest RMS of a block since the last call, before any gain.
  int TakePeakLevel() { return peak_level_.exchange(0); }

  void ResetHowlingSuppression();

 private:
  static constexpr int kHowlingThreshold = 220;

  void SuppressHowling(CapturedAudio& audio);
  // True once the fade has reached silence.
  bool FadeWithoutVoice(Pcm& pcm, bool voice);

  const AudioControls& controls_;
  std::atomic<int> peak_level_ = 0;

  std::mutex mutex_;
  ResamplerPool resampler_;
  uint32_t smoothed_level_ = 0;
  int blocks_without_voice_ = 0;
  CLSAudioHowlingSuppress howling_{kHowlingThreshold};
  int64_t howling_logged_ms_ = 0;
};

}  // namespace plax
