// Mixes the members' decoded audio for playout. The device's play loop drives the mix while it
// runs; otherwise the call manager's regular pull mixes on its own clock, so that a call works
// without a sound card. Thread-safe; two mixes never run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "media/dsp/pcm.h"
#include "sdk/call/member_manager.h"

namespace plax {

class CallRecorder;

struct AudioMixBlock {
  Pcm pcm;  // mono
  int rate_hz = 0;
  int64_t time_ms = 0;  // When the mix began; wall clock.
  int level = 0;        // A member's peak since the last mix; the RMS of the mixed block.
  bool faded_out = false;
};

class PlayoutMixer {
 public:
  // Where a mix that nobody plays goes; the device player by default.
  using PlaySink = std::function<void(PcmView pcm, int rate_hz)>;

  PlayoutMixer(const VoipMemberManager& members, bool meeting, CallRecorder& recorder, int rate_hz,
               PlaySink play);

  int rate_hz() const { return rate_hz_; }

  // The device's request for `blocks` of 10 ms, on its play thread.
  void OnPlayDataRequest(int blocks);
  // What was mixed since the last pull, with the time of its start; on the call manager's thread.
  Pcm GetAudioPlayData(int64_t& time_ms);
  // Up to 20 blocks; empty when another mix runs.
  Pcm MixReceivedAudio(int blocks);

  // The loudest unfaded level of each member since the last call.
  std::map<uint64_t, int> TakeVolumes();
  int TakePlayoutLevel() { return playout_level_.exchange(0); }

  // The wall clock; tests replace it.
  std::function<int64_t()> now_ms;

 private:
  void HandleMixedAudio(const std::map<uint64_t, AudioMixBlock>& members,
                        const AudioMixBlock& mixed);

  const VoipMemberManager& members_;
  const bool meeting_;
  CallRecorder& recorder_;
  const int rate_hz_;
  const PlaySink play_;
  std::atomic<bool> mixing_ = false;
  std::atomic<int> playout_level_ = 0;

  std::mutex mutex_;  // Guards the rest.
  int warm_up_ = 0;
  Pcm pending_;
  int64_t pending_time_ms_ = 0;
  int64_t next_block_ms_ = 0;
  std::map<uint64_t, int> volumes_;
};

}  // namespace plax
