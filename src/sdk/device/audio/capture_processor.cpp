/*
 * Microphone blocks pass here one at a time: resampled, measured, gained, cleaned, checked for
 * howling and, after a long stretch without a voice, faded. The mutex is held for the whole pass
 * because the resampler, the smoothed level, the howling detector and the fade counter carry over
 * from one block to the next. The caller supplies the cleaning step, and its verdict on the voice
 * drives the fade. A muted block still runs through everything and is merely marked silent.
 */
#include "sdk/device/audio/capture_processor.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/time_util.h"
#include "media/dsp/apm_loader.h"
#include "sdk/device/audio/audio_log.h"

namespace plax {
namespace {

// After this many blocks without a voice the level falls by 1 dB a block, down to silence.
constexpr int kBlocksBeforeFade = 50;
constexpr int kSilenceDb = 60;

constexpr int64_t kHowlingLogIntervalMs = 1000;

}  // namespace

CapturedAudio CaptureProcessor::Process(PcmView mono, int rate_hz, const Cleaner& clean) {
  const std::lock_guard lock(mutex_);
  CapturedAudio audio{.rate_hz = plax_audio::GetApmSampleRate(), .time_ms = time_ms_ftime()};
  audio.pcm = resampler_.Resample(mono, rate_hz, audio.rate_hz);

  const int level = CalcPcmRms(audio.pcm);
  if (level > peak_level_) peak_level_ = level;
  const bool automatic = controls_.auto_input_volume;
  // Automatic gain works before cleaning, while the manual volume is applied after it. In manual
  // mode the level is only tracked, a quarter new and three quarters old: 1000 after 200 gives
  // (1000 + 600) / 4 = 400.
  smoothed_level_ = automatic ? ApplyAutoInputGain(audio.pcm, level, smoothed_level_)
                              : (level + 3 * smoothed_level_) / 4;

  const bool voice = clean(audio.pcm, audio.time_ms);
  if (!automatic) apply_volume(audio.pcm, controls_.input_volume);
  if (controls_.howling_suppression) SuppressHowling(audio);

  const bool muted = controls_.microphone_muted;
  // The fade must stand left of the ||, so that it also runs while muted. Muting counts as a voice
  // and resets the counter, which gives a full grace period after unmuting.
  audio.silent = FadeWithoutVoice(audio.pcm, voice || muted) || muted;
  return audio;
}

void CaptureProcessor::ResetHowlingSuppression() {
  const std::lock_guard lock(mutex_);
  howling_.Release();
}

void CaptureProcessor::SuppressHowling(CapturedAudio& audio) {
  // 10 ms of mono, 160 samples at 16000 Hz. A shorter remainder at the end is left unchecked.
  const size_t block_samples = audio.rate_hz / 100;
  for (std::span rest(audio.pcm); rest.size() >= block_samples;
       rest = rest.subspan(block_samples)) {
    const std::span block = rest.first(block_samples);
    const int shift = howling_.Process(block, audio.rate_hz);
    if (shift <= 0) continue;
    if (const int64_t now = now_ms(); now - howling_logged_ms_ >= kHowlingLogIntervalMs) {
      howling_logged_ms_ = now;
      audio_trace().Write("[Audio][APM]audio howling check!! howling ret {0}", shift);
    }
    // Each step of the shift halves the amplitude, so 2 leaves a quarter.
    for (int16_t& sample : block) sample = static_cast<int16_t>(sample >> shift);
  }
}

bool CaptureProcessor::FadeWithoutVoice(Pcm& pcm, bool voice) {
  // The cap of 110 keeps the damping at exactly 60 dB, which the equality below relies on. Block
  // 51 without a voice is damped by 1 dB, a factor of about 0.89, and block 110 is the first to
  // report silence. One block with a voice restores full level at once.
  blocks_without_voice_ =
      voice ? 0 : std::min(blocks_without_voice_ + 1, kBlocksBeforeFade + kSilenceDb);
  const int damping_db = blocks_without_voice_ - kBlocksBeforeFade;
  if (damping_db > 0) ScalePcm(pcm, std::pow(10.0f, static_cast<float>(-damping_db) / 20));
  return damping_db == kSilenceDb;
}

}  // namespace plax
