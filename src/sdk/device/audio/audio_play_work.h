// One player with all that belongs to it: the mixer that it plays, the processing that cancels its
// echo in the microphone, and its restart after a failure of the device.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "base/weak_callback.h"
#include "media/dsp/audio_processing.h"
#include "media/dsp/audio_source_mixer.h"
#include "sdk/device/audio/audio_out_base.h"
#include "sdk/device/audio/audio_types.h"
#include "sdk/device/audio_in_base.h"

namespace plax {

// Thread-safe. Restarts run on the audio device thread.
class AudioPlayWork {
 public:
  struct Links {
    std::function<std::shared_ptr<AudioInBase>()> microphone;  // May give null.
    std::function<void(int blocks)> on_played = {};
  };

  AudioPlayWork(AudioObjectType type, const AudioControls& controls, Links links)
      : type_(type), controls_(controls), links_(std::move(links)) {}
  ~AudioPlayWork();

  // A restart that fails is tried once more, `retry_delay` later.
  void SetPlayer(std::unique_ptr<AudioOutBase> player, std::chrono::milliseconds retry_delay);

  // Both cancel a pending restart.
  bool Start(const AudioOutParam& param);
  void Stop();
  bool IsStarted() const;

  AudioSourceMixer& mixer() { return mixer_; }
  // What was played since the last call or start.
  int TakePlayedMs() { return played_ms_.exchange(0); }

  // Cleans a block of the microphone in place. False when it holds no voice.
  bool ProcessNearEnd(plax_audio::ProcessingSwitches switches, std::span<int16_t> pcm,
                      int64_t time_ms);
  // Has the processing forget what it has learnt, before the next block of the microphone.
  void Reinitialize() { reinitialize_ = true; }
  void SetDumpEnabled(bool enabled);

 private:
  std::shared_ptr<AudioOutBase> player() const;
  bool Open();
  bool OnPlayFill(std::span<uint8_t> block, const StreamFormat& format);
  void OnPlayed(int blocks);
  void OnPlayerRestart(int delay_ms);
  void RestartAudioPlay();
  void DelayRestartAudioPlay();

  const AudioObjectType type_;
  const AudioControls& controls_;
  const Links links_;

  AudioSourceMixer mixer_;
  std::atomic<int> played_ms_ = 0;

  plax_audio::AudioProcessing processing_;
  ResamplerPool far_end_resampler_;
  std::atomic<plax_audio::ProcessingSwitches> applied_switches_;
  std::atomic<bool> headphone_ = false;
  std::atomic<bool> reinitialize_ = true;
  std::atomic<bool> dump_enabled_ = false;

  std::mutex control_mutex_;  // Held across a start or stop; never taken by a device's thread.
  std::string path_;
  std::chrono::milliseconds retry_delay_{};
  bool wanted_ = false;  // Started and not stopped, whether or not the device works.

  mutable std::mutex player_mutex_;
  std::shared_ptr<AudioOutBase> player_;

  ubrik::WeakCallbackFlag restarts_;
};

}  // namespace plax
