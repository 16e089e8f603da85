#include "sdk/device/audio/audio_effect_manager.h"

#include "base/clock.h"
#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "media/dsp/apm_loader.h"
#include "sdk/device/audio/audio_types.h"

namespace plax {
namespace {

constexpr int kMixPeriodMs = 40;
// A longer stall is skipped, since it would come out as one burst.
constexpr int64_t kMaxCatchUpMs = 1000;

}  // namespace

AudioEffectManager::~AudioEffectManager() {
  RevokeWeakCallbacks();
  Clear();
}

void AudioEffectManager::PreloadEffect(int id, std::string path, Completion done) {
  PostRequest([this, id, path = std::move(path), done] { done(DoPreloadEffect(id, path)); }, done);
}

bool AudioEffectManager::DoPreloadEffect(int id, const std::string& path) {
  if (path.empty()) {
    log_info("remove audio effect,id:{0}", id);
    return mixer_.Remove(id);
  }
  auto effect = AudioEffect::Load(path, plax_audio::GetApmSampleRate());
  const bool added = effect && mixer_.Add(id, std::move(effect));
  log_info("add audio effect,id:{0},ret:{1},path:{2}", id, added, path);
  return added;
}

void AudioEffectManager::PlayEffect(int id, int play_count, Completion done) {
  PostRequest(
      [this, id, play_count, done] {
        if (!mixer_.Play(id, play_count, [done] { done(true); })) done(false);
        UpdateTimer();
      },
      done);
}

void AudioEffectManager::StopEffect(int id, Completion done) {
  PostRequest(
      [this, id, done] {
        const bool stopped = mixer_.Stop(id);
        log_info("stop play audio effect,id:{0},ret:{1}", id, stopped);
        done(stopped);
        UpdateTimer();
      },
      done);
}

void AudioEffectManager::Clear() {
  timer_.Stop();
  mixer_.Clear();
}

void AudioEffectManager::PostRequest(std::function<void()> request, const Completion& done) {
  const bool sent = requests_.Send([this](std::function<void()> task) { Post(std::move(task)); },
                                   std::move(request), [done] { done(false); });
  if (!sent) done(false);
}

void AudioEffectManager::Post(std::function<void()> task) {
  ubrik::PostTask(thread_id::kMisc, MakeWeakClosure(std::move(task)));
}

void AudioEffectManager::UpdateTimer() {
  if (!mixer_.playing()) return timer_.Stop();
  if (timer_.is_running()) return;
  timer_.SetCallback([this, mixed_until_ms = now_ms()]() mutable {
    OnTimer(mixed_until_ms);
    return 0;
  });
  timer_.Start(kMixPeriodMs, /*time_critical=*/true);
}

void AudioEffectManager::OnTimer(int64_t& mixed_until_ms) {
  const int64_t now = now_ms();
  if (now - mixed_until_ms > kMaxCatchUpMs) mixed_until_ms = now - kMixPeriodMs;
  if (const int64_t blocks = (now - mixed_until_ms) / kAudioBlockMs; blocks > 0) {
    mixed_until_ms += blocks * kAudioBlockMs;
    const int rate_hz = plax_audio::GetApmSampleRate();
    if (const Pcm mix = mixer_.Mix(static_cast<int>(blocks), rate_hz); !mix.empty()) {
      output_(mix, rate_hz);
    }
  }
  if (!mixer_.playing()) Post([this] { UpdateTimer(); });
}

}  // namespace plax
