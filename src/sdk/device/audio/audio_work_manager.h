// Runs audio between the sound devices and the call.
//
//   microphone -> processing -> send mixer <- loopback, hook, effects, the application's audio
//                     |              `-> pulled by the call's sender
//                     `-> ear-back player, in place of the send mixer while that runs
//
//   call player <- play mixer <- effects, and the call's decoded audio when the player asks for it
//
// The mixers work without any device. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/singleton.h"
#include "sdk/device/audio/audio_play_work.h"
#include "sdk/device/audio/capture_processor.h"
#include "sdk/device/audio/sound_system.h"

namespace plax {

// Runs on the call player's thread: decodes that many blocks of 10 ms, in about as much time, and
// hands them to PushCallAudio. The ALSA player never asks.
using PlayDataRequestCallback = std::function<void(int blocks)>;

// Since they were last taken.
struct AudioDeviceCounters {
  int peak_capture_level = 0;  // RMS
  int captured_ms = 0;
  int played_ms = 0;
};

class AudioWorkMng : public ubrik::Singleton<AudioWorkMng> {
 public:
  using CaptureSink = std::function<void(const CapturedAudio& audio)>;

  AudioWorkMng();
  ~AudioWorkMng();

  // For the call and its manager.

  // The sum of the local sources, with the ids of `audio_source`.
  AudioSourceMixer& send_mixer() { return send_mixer_; }
  // What the call's player plays.
  AudioSourceMixer& play_mixer() { return call_.mixer(); }
  AudioControls& controls() { return controls_; }

  // Lets the application's audio, or else the microphone, into the send mixer's sum.
  void SelectCustomAudio(bool custom);
  // Plays the other members' mono audio, unless playout is muted or the call's player is off.
  void PushCallAudio(PcmView pcm, int rate_hz);
  bool IsCallPlayerStarted() const { return call_.IsStarted(); }
  // Empty removes it. Waits for a request that is running, so do not hold a lock that it takes.
  void SetPlayDataRequestCb(PlayDataRequestCallback callback);

  // Has the processing for both players start afresh, as at the start and the end of a call.
  void ReinitializeProcessing();
  // A folder and a file-name prefix for the processing plug-in's dumps; empty switches them off.
  void SetPcmDump(const std::string& prefix);
  AudioDeviceCounters TakeCounters();

  // Stops the microphone and both players. They can be started again.
  void Cleanup();

  // For the device manager, on the audio device thread.

  void InitAudioPlay(SoundSystem& system, std::chrono::milliseconds retry_delay);
  // `sink` gets every processed block, on the microphone's thread.
  void InitAudioCapture(SoundSystem& system, CaptureCardAudio cards, CaptureSink sink);

  bool StartMicCapture(const std::string& path);
  // False when it was not running.
  bool StopMicCapture();
  // The input in use; null before InitAudioCapture.
  std::shared_ptr<AudioInBase> microphone() const;
  // The number of earlier calls since the microphone's last block.
  int CountNoDataTick() { return no_data_ticks_++; }

  bool StartAudioPlay(AudioObjectType type, const AudioOutParam& param);
  void StopAudioPlay(AudioObjectType type);

 private:
  AudioPlayWork& work(AudioObjectType type);
  void OnCaptureData(const CaptureSink& sink, PcmView pcm, int rate_hz, int channels);
  bool ProcessNearEnd(bool ear_back, std::span<int16_t> pcm, int64_t time_ms);
  void RequestPlayData(int blocks);

  AudioControls controls_;
  AudioSourceMixer send_mixer_;

  std::mutex request_mutex_;  // Held while the request runs.
  PlayDataRequestCallback play_data_request_;

  CaptureProcessor capture_{controls_};
  std::atomic<int> capture_rate_hz_ = 0;
  std::atomic<int> captured_ms_ = 0;
  std::atomic<int> no_data_ticks_ = 0;
  CaptureCardAudio cards_;
  CaptureSink capture_sink_;
  std::shared_ptr<AudioInBase> system_microphone_;

  mutable std::mutex microphone_mutex_;
  std::shared_ptr<AudioInBase> microphone_;  // The system's, or a capture card's.

  AudioPlayWork call_;
  AudioPlayWork ear_back_;
};

}  // namespace plax
