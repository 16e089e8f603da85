// Every 20 ms on the audio encode thread, takes what the send mixer has gathered since the last
// frame and hands it to the engine one frame at a time, in real time. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/thread/repeat_timer.h"
#include "base/weak_callback.h"
#include "media/dsp/audio_source_mixer.h"
#include "sdk/call/call_counters.h"
#include "sdk/call/call_settings.h"
#include "sdk/call/call_transport.h"

namespace plax {

class PlaxVoipAudioSender : public ubrik::SupportWeakCallback {
 public:
  // Sees every frame before it is sent, with its wall-clock time, for the call's recordings.
  using LocalAudioHook = std::function<void(PcmView pcm, int rate_hz, bool silent)>;

  PlaxVoipAudioSender(const CallSettings& settings, CallTransport& transport,
                      AudioSourceMixer& source, LocalAudioHook hook);
  ~PlaxVoipAudioSender() override;

  // On the thread whose loop runs the ticks.
  void Start();
  // Any thread. Waits for a tick that is sending, unless called from that tick's own thread, so
  // that nothing reaches the transport once it returns.
  void Stop();

  // The loudest frame since the last call.
  int TakeLocalLevel() { return local_level_.exchange(0); }

  // One tick, at `now_ms` on the wall clock. Public for tests, which run it in simulated time.
  void OnTimerSendPkt(int64_t now_ms);

 private:
  int SendAudioFrame(int64_t timestamp_ms, Pcm pcm, int rate_hz, int frame_ms, bool silent);

  const CallSettings& settings_;
  CallTransport& transport_;
  AudioSourceMixer& source_;
  const LocalAudioHook hook_;

  std::mutex mutex_;  // Held for a whole tick.
  RepeatTimer timer_;
  std::atomic<bool> running_ = false;
  std::atomic<std::thread::id> tick_thread_;
  std::atomic<int> local_level_ = 0;
  int64_t next_send_ms_ = 0;
  int64_t last_volume_log_ms_ = 0;
};

}  // namespace plax
