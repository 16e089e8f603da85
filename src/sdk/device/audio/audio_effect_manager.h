// Plays sound effects in real time. Requests are carried out on the misc thread, and dropped when
// that does not run; the mixing has a thread of its own for as long as something plays. At most
// kMaxWaitingRequests wait for the misc thread; one more completes with false at once. Those that
// wait while the misc thread stops complete with false there, without being carried out.
#pragma once

#include <functional>
#include <string>

#include "base/thread/periodic_timer_thread.h"
#include "base/thread/request_limits.h"
#include "base/weak_callback.h"
#include "sdk/device/audio/effect_mixer.h"

namespace plax {

// Thread-safe.
class AudioEffectManager : public ubrik::SupportWeakCallback {
 public:
  using Output = std::function<void(PcmView mono, int rate_hz)>;
  using Completion = std::function<void(bool result)>;

  explicit AudioEffectManager(Output output) : output_(std::move(output)) {}
  ~AudioEffectManager() override;

  // An empty path removes the effect.
  void PreloadEffect(int id, std::string path, Completion done);
  // Completes with false at once, or with true when the play has ended for whatever reason.
  void PlayEffect(int id, int play_count, Completion done);
  void StopEffect(int id, Completion done);

  // Ends every play and removes every effect, on the calling thread.
  void Clear();

  // Before the misc thread stops: the requests that still wait complete with false there, and new
  // ones at once, until AcceptRequests() once it has stopped.
  void RefuseWaitingRequests() { requests_.Close(); }
  void AcceptRequests() { requests_.Reopen(); }

 private:
  bool DoPreloadEffect(int id, const std::string& path);
  // Within the budget; else, or when the misc thread stops first, completes `done` with false.
  void PostRequest(std::function<void()> request, const Completion& done);
  void Post(std::function<void()> task);
  void UpdateTimer();
  void OnTimer(int64_t& mixed_until_ms);

  const Output output_;
  RequestBudget requests_;
  EffectMixer mixer_;
  PeriodicTimerThread timer_;
};

}  // namespace plax
