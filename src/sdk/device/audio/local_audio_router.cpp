/*
 * Fans local audio out to the send mixer, the live sink and the application's callbacks, with a
 * different set for each source. The hook callback and the live sink are called at once on the
 * thread that brings the audio. Microphone audio for the capture callback is posted to the session
 * thread, where a 20 ms timer also delivers what has gathered in mix_. mutex_ is released before
 * the live sink or capture callback is called, whereas extended_mutex_ stays held during the hook
 * and mix callbacks.
 */
#include "sdk/device/audio/local_audio_router.h"

#include "base/json.h"

namespace plax {
namespace {

constexpr int kDefaultMixRateHz = 48000;
constexpr std::chrono::milliseconds kMixPeriod{20};
constexpr int kFullVolumePercent = 100;

const char* as_chars(PcmView pcm) {
  return reinterpret_cast<const char*>(pcm.data());
}

}  // namespace

void LocalAudioRouter::ExtendedListener::Call(PcmView pcm, int rate_hz, int channels,
                                              int volume) const {
  if (!callback) return;
  callback(0, as_chars(pcm), static_cast<uint32_t>(pcm.size_bytes()), channels, rate_hz, volume, "",
           user_data);
}

void LocalAudioRouter::SetLiveSink(LocalAudioSink sink) {
  const std::lock_guard lock(mutex_);
  live_sink_ = std::move(sink);
}

void LocalAudioRouter::SetCaptureCallback(int rate_hz, PLAXAudioDataCallback callback,
                                          const void* user_data) {
  const std::lock_guard lock(mutex_);
  capture_listener_ = {callback, user_data, rate_hz};
}

void LocalAudioRouter::SetHookCallback(PLAXAudioDataCallbackEx callback, const void* user_data) {
  const std::lock_guard lock(extended_mutex_);
  hook_listener_ = {callback, user_data};
}

void LocalAudioRouter::SetMixCallback(int rate_hz, bool apply_hook_volume,
                                      PLAXAudioDataCallbackEx callback, const void* user_data) {
  const std::lock_guard lock(extended_mutex_);
  mix_listener_ = {callback, user_data};
  mix_rate_hz_ = rate_hz == 0 ? kDefaultMixRateHz : rate_hz;
  mix_applies_hook_volume_ = apply_hook_volume;
  mix_wanted_ = callback != nullptr;
  UpdateMixTimer();
}

void LocalAudioRouter::UpdateMixTimer() {
  // The task reads mix_wanted_ when it runs, not when it is sent, so it applies the latest
  // setting.
  mix_timer_update_.Send(
      [](ubrik::Closure task) { ubrik::PostTask(thread_id::kAudioDeviceSession, std::move(task)); },
      MakeWeakClosure([this] {
        mix_timer_.Stop();
        if (mix_wanted_) mix_timer_.Start(kMixPeriod, [this] { DeliverMix(); });
      }));
}

void LocalAudioRouter::OnMicrophone(const CapturedAudio& audio) {
  // Silent blocks skip the mix and the live sink but still reach the capture callback below.
  if (!audio.silent) {
    PushToMix(audio_source::kMicrophone, audio.pcm, audio.rate_hz, 1);
    PushToLive(audio_source::kMicrophone, audio.pcm, audio.rate_hz, 1);
  }

  const CaptureListener listener = capture_listener();
  if (!listener.callback) return;
  int rate_hz = listener.rate_hz;
  Pcm pcm = capture_resampler_.Resample(audio.pcm, audio.rate_hz, rate_hz);
  if (pcm.empty()) {
    // With no resampled data the original goes out, and the rate is put back so that the callback
    // is told the one the samples really have.
    pcm = audio.pcm;
    rate_hz = audio.rate_hz;
  }
  ubrik::PostTask(thread_id::kAudioDeviceSession,
                  MakeWeakCallback(&LocalAudioRouter::DeliverCapture, this, std::move(pcm), rate_hz,
                                   audio.time_ms));
}

void LocalAudioRouter::OnLoopback(PcmView pcm, int rate_hz, int channels) {
  const Pcm mono = TakeFirstPcmChannel(pcm, channels);
  work_.send_mixer().PushData(audio_source::kLoopback, mono, rate_hz, 1);
  PushToMix(audio_source::kLoopback, mono, rate_hz, 1);
  PushToLive(audio_source::kLoopback, mono, rate_hz, 1);
}

void LocalAudioRouter::OnCustomAudio(PcmView mono, int rate_hz) {
  work_.send_mixer().PushData(audio_source::kCustom, mono, rate_hz, 1);
  PushToLive(audio_source::kCustom, mono, rate_hz, 1);
}

void LocalAudioRouter::OnHook(PcmView pcm, int rate_hz, int channels, float gain) {
  Pcm scaled(pcm.begin(), pcm.end());
  ScalePcm(scaled, gain);
  {
    const std::lock_guard lock(extended_mutex_);
    // The callback gets unscaled samples and the gain as a percentage, so 0.5 becomes 50.
    hook_listener_.Call(pcm, rate_hz, channels, static_cast<int>(gain * kFullVolumePercent));
    PushToMix(audio_source::kHook, mix_applies_hook_volume_ ? scaled : pcm, rate_hz, channels);
  }
  // The send mixer takes the hook with its gain applied; the live sink gets it without.
  work_.send_mixer().PushData(audio_source::kHook, scaled, rate_hz, channels);
  PushToLive(audio_source::kHook, pcm, rate_hz, channels);
}

void LocalAudioRouter::OnEffects(PcmView mono, int rate_hz) {
  work_.send_mixer().PushData(audio_source::kEffects, mono, rate_hz, 1);
  PushToLive(audio_source::kEffects, mono, rate_hz, 1);
  if (work_.IsCallPlayerStarted()) {
    work_.play_mixer().PushData(audio_source::kEffects, mono, rate_hz, 1);
  }
}

LocalAudioRouter::CaptureListener LocalAudioRouter::capture_listener() {
  const std::lock_guard lock(mutex_);
  return capture_listener_;
}

void LocalAudioRouter::DeliverCapture(const Pcm& pcm, int rate_hz, int64_t time_ms) {
  // Read again, since the callback may have been replaced or cleared while the task waited; the
  // samples keep the rate chosen when they were posted.
  const CaptureListener listener = capture_listener();
  if (!listener.callback) return;
  Json::Value format;
  format["sample_rate"] = rate_hz;
  listener.callback(time_ms, as_chars(pcm), static_cast<uint32_t>(PcmView(pcm).size_bytes()),
                    json::compact(format).c_str(), listener.user_data);
}

void LocalAudioRouter::DeliverMix() {
  const std::lock_guard lock(extended_mutex_);
  const Pcm mix =
      mix_.GetMixedData(AudioSourceMixer::kElapsedBlocks, mix_rate_hz_, /*padded=*/false);
  // After the callback is cleared, a late tick ends in Call, which ignores a null callback.
  if (!mix.empty()) mix_listener_.Call(mix, mix_rate_hz_, 1, kFullVolumePercent);
}

void LocalAudioRouter::PushToMix(int source, PcmView pcm, int rate_hz, int channels) {
  // Without a mix callback nothing is stored, as no timer would take it out.
  if (mix_wanted_) mix_.PushData(source, pcm, rate_hz, channels);
}

void LocalAudioRouter::PushToLive(int source, PcmView pcm, int rate_hz, int channels) {
  // Calling a copy outside the lock lets the sink replace itself without a deadlock; a sink
  // replaced meanwhile may still get this block.
  std::unique_lock lock(mutex_);
  const LocalAudioSink sink = live_sink_;
  lock.unlock();
  if (sink) sink(source, rate_hz, channels, pcm);
}

}  // namespace plax
