/*
 * Holds effects by id and sums the playing ones into one piece of audio per Mix. effects_ shares
 * ownership of the sounds while plays_ refers to them weakly, so Remove and a replacing Add leave
 * the play alone: once nobody owns the effect, the next Mix drops it. Stop, Mix and Clear move
 * ended plays into a local map under the lock and call ReportEnds after releasing it, so an end
 * callback may call back into the mixer.
 */
#include "sdk/device/audio/effect_mixer.h"

#include <algorithm>

#include "base/sdk_log.h"

namespace plax {
namespace {

constexpr int kMaxEffects = 5;
constexpr float kGainAlone = 0.6f;
constexpr float kGainTogether = 0.4f;

}  // namespace

bool EffectMixer::Add(int id, std::shared_ptr<AudioEffect> effect) {
  const std::lock_guard lock(mutex_);
  // Neither the id being replaced nor an entry emptied by Remove counts towards the five.
  const auto held_by_other = [id](const auto& entry) { return entry.first != id && entry.second; };
  if (std::ranges::count_if(effects_, held_by_other) >= kMaxEffects) return false;
  effects_[id] = std::move(effect);
  return true;
}

bool EffectMixer::Remove(int id) {
  const std::lock_guard lock(mutex_);
  const auto entry = effects_.find(id);
  if (entry == effects_.end()) return false;
  entry->second.reset();
  return true;
}

bool EffectMixer::Play(int id, int play_count, EndCallback on_end) {
  const std::lock_guard lock(mutex_);
  const auto entry = effects_.find(id);
  if (entry == effects_.end() || !entry->second) {
    log_error("start play audio effect fail!effect no exist or no ready,id:{0}", id);
    return false;
  }
  if (plays_.contains(id)) {
    log_error("start play audio effect fail!play exist,id:{0},time:{1}", id, play_count);
    return false;
  }
  plays_[id] = {.effect = entry->second, .plays_left = play_count, .on_end = std::move(on_end)};
  log_info("start play audio effect,id:{0},time:{1}", id, play_count);
  return true;
}

bool EffectMixer::Stop(int id) {
  Plays ended;
  {
    const std::lock_guard lock(mutex_);
    // An unknown id gives an empty node, whose insertion does nothing, so ended stays empty and
    // Stop returns false.
    ended.insert(plays_.extract(id));
  }
  ReportEnds(ended);
  return !ended.empty();
}

bool EffectMixer::playing() const {
  const std::lock_guard lock(mutex_);
  return !plays_.empty();
}

Pcm EffectMixer::Mix(int blocks, int rate_hz) {
  Pcm mix;
  Plays ended;
  {
    const std::lock_guard lock(mutex_);
    const float gain = plays_.size() > 1 ? kGainTogether : kGainAlone;
    for (auto next = plays_.begin(); next != plays_.end();) {
      // The iterator next moves on first, because extracting entry takes it out of the map being
      // walked.
      const auto entry = next++;
      AudioEffectPlayItem& play = entry->second;
      const std::shared_ptr<AudioEffect> effect = play.effect.lock();
      if (effect) {
        Pcm piece = effect->GetData(blocks, rate_hz, play.position);
        ScalePcm(piece, gain);
        MixPcmWithGainRamp(mix, piece);
        // A position back at 0 counts as one pass done: a count of 2 falls to 1, then to 0 and
        // ends. A negative count is never lowered.
        if (play.position == 0 && play.plays_left > 0) --play.plays_left;
      }
      if (!effect || play.plays_left == 0) ended.insert(plays_.extract(entry));
    }
  }
  ReportEnds(ended);
  return mix;
}

void EffectMixer::Clear() {
  Plays ended;
  {
    const std::lock_guard lock(mutex_);
    effects_.clear();
    ended.swap(plays_);
  }
  ReportEnds(ended);
}

void EffectMixer::ReportEnds(const Plays& ended) {
  for (const auto& [id, play] : ended) play.on_end();
}

}  // namespace plax
