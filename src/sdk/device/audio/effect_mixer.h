// The loaded sound effects and the sum of those that are playing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sdk/device/audio/audio_effect.h"

namespace plax {

// Thread-safe. End callbacks run without the lock, in the call that ends the play.
class EffectMixer {
 public:
  using EndCallback = std::function<void()>;

  // Replaces the id's effect. False when five other ids hold one.
  bool Add(int id, std::shared_ptr<AudioEffect> effect);
  // False for an id that never held an effect.
  bool Remove(int id);

  // A negative count repeats until the stop. False when the id holds no effect or is playing.
  bool Play(int id, int play_count, EndCallback on_end);
  bool Stop(int id);
  bool playing() const;

  // The next `blocks` times 10 ms; empty when nothing plays. An effect that has been removed or
  // replaced ends here.
  Pcm Mix(int blocks, int rate_hz);

  void Clear();

 private:
  struct AudioEffectPlayItem {
    std::weak_ptr<AudioEffect> effect;
    int plays_left = 1;
    int position = 0;
    EndCallback on_end;
  };
  using Plays = std::map<int, AudioEffectPlayItem>;

  static void ReportEnds(const Plays& ended);

  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<AudioEffect>> effects_;  // Null once removed.
  Plays plays_;
};

}  // namespace plax
