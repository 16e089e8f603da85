// Takes each local source of audio to those who want it: the call's send mixer, live streaming and
// the application's data callbacks.
#pragma once

#include <plax/device.h>

#include <atomic>
#include <mutex>

#include "base/thread/repeat_timer.h"
#include "base/thread/request_limits.h"
#include "sdk/device/audio/audio_work_manager.h"

namespace plax {

// Thread-safe.
class LocalAudioRouter : public ubrik::SupportWeakCallback {
 public:
  explicit LocalAudioRouter(AudioWorkMng& work) : work_(work) {}
  ~LocalAudioRouter() override { RevokeWeakCallbacks(); }

  void SetLiveSink(LocalAudioSink sink);

  // A null callback ends the delivery. A rate of 0 leaves the microphone's as it is.
  void SetCaptureCallback(int rate_hz, PLAXAudioDataCallback callback, const void* user_data);
  // These two wait for a delivery that is under way on another thread.
  void SetHookCallback(PLAXAudioDataCallbackEx callback, const void* user_data);
  void SetMixCallback(int rate_hz, bool apply_hook_volume, PLAXAudioDataCallbackEx callback,
                      const void* user_data);
  // Has the session thread deliver the mix, or not, as the callback demands.
  void UpdateMixTimer();

  // The work manager has put the microphone into the send mixer itself.
  void OnMicrophone(const CapturedAudio& audio);
  void OnLoopback(PcmView pcm, int rate_hz, int channels);
  void OnCustomAudio(PcmView mono, int rate_hz);
  void OnHook(PcmView pcm, int rate_hz, int channels, float gain);
  void OnEffects(PcmView mono, int rate_hz);

 private:
  struct CaptureListener {
    PLAXAudioDataCallback callback = nullptr;
    const void* user_data = nullptr;
    int rate_hz = 0;
  };
  struct ExtendedListener {
    void Call(PcmView pcm, int rate_hz, int channels, int volume) const;

    PLAXAudioDataCallbackEx callback = nullptr;
    const void* user_data = nullptr;
  };

  CaptureListener capture_listener();
  void DeliverCapture(const Pcm& pcm, int rate_hz, int64_t time_ms);
  void DeliverMix();
  void PushToMix(int source, PcmView pcm, int rate_hz, int channels);
  void PushToLive(int source, PcmView pcm, int rate_hz, int channels);

  AudioWorkMng& work_;

  std::mutex mutex_;  // Never held during a callback, since the capture thread takes it.
  LocalAudioSink live_sink_;
  CaptureListener capture_listener_;
  ResamplerPool capture_resampler_;

  std::recursive_mutex extended_mutex_;  // Held during a callback, which may replace itself.
  ExtendedListener hook_listener_;
  ExtendedListener mix_listener_;
  int mix_rate_hz_ = 0;
  bool mix_applies_hook_volume_ = false;

  std::atomic<bool> mix_wanted_ = false;
  AudioSourceMixer mix_;
  RepeatTimer mix_timer_;
  OneWaiting mix_timer_update_;  // Of mix_timer_, which follows mix_wanted_.
};

}  // namespace plax
