#include "sdk/device/audio/audio_hook_source.h"

#include <utility>

namespace plax {
namespace {

constexpr std::chrono::milliseconds kPollPeriod{20};

}  // namespace

bool AudioHookSource::Start(const std::string& program) {
  if (service_.running() || !service_.StartHook(program)) return false;
  heard_ = false;
  poll_timer_.Start(kPollPeriod, [this] { Poll(); });
  return true;
}

void AudioHookSource::End() {
  if (service_.running()) status_.Post(PLAX_DEVICE_ENDED, service_.program());
  poll_timer_.Stop();
  service_.EndHook();
}

void AudioHookSource::Poll() {
  const std::optional<HookedAudio> audio = service_.GetHookData();
  if (!audio) return End();
  if (audio->pcm.empty()) return;
  router_.OnHook(audio->pcm, audio->rate_hz, audio->channels, audio->gain);
  if (!std::exchange(heard_, true)) status_.Post(PLAX_DEVICE_STARTED, service_.program());
}

}  // namespace plax
