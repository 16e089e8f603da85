/*
 * Holds the audio transmission and the video ones, the latter by ssrc and whether they carry key
 * video, so that senders can look them up and link changes can reach them together.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "engine/recovery/transmission.h"

namespace plax {

// The transmissions of our own streams, shared with the session.
class OwnTransmissions {
 public:
  void set_audio(std::shared_ptr<AudioTransmission> audio) { audio_ = std::move(audio); }
  // Erases first because emplace would keep an existing entry. A null pointer thus removes the
  // entry, and the map never holds a null.
  void set_video(uint32_t ssrc, bool key, std::shared_ptr<VideoTransmission> video) {
    video_.erase({ssrc, key});
    if (video) video_.emplace(std::pair{ssrc, key}, std::move(video));
  }

  // Null when there is none.
  AudioTransmission* audio() const { return audio_.get(); }
  // Hands out shared ownership, so the result outlives a later set_video; the pointer from audio()
  // does not keep its object alive.
  std::shared_ptr<VideoTransmission> video(uint32_t ssrc, bool key) const {
    const auto found = video_.find({ssrc, key});
    return found == video_.end() ? nullptr : found->second;
  }

  // Reaches what is registered now; a transmission added later waits for the next call.
  void set_link_state(uint32_t rtt_ms, bool low_bandwidth) const {
    const auto tell = [&](Transmission& transmission) {
      transmission.set_rtt(rtt_ms);
      transmission.set_low_bandwidth(low_bandwidth);
    };
    if (audio_) tell(*audio_);
    for (const auto& [id, video] : video_) tell(*video);
  }

 private:
  std::shared_ptr<AudioTransmission> audio_;
  std::map<std::pair<uint32_t, bool>, std::shared_ptr<VideoTransmission>> video_;
};

}  // namespace plax
