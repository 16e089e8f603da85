// One member's audio on the SDK side: watches its packets for the member's level, pulls its
// decoded audio from the engine in pieces of 10 ms at the rate the mixer wants, and gives the
// member's receive statistics. Thread-safe: packets come from the engine, pulls from the playout
// and statistics from the call's timer.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/dsp/pcm.h"
#include "media/dsp/resampler_pool.h"
#include "sdk/call/call_counters.h"
#include "sdk/call/call_transport.h"
#include "sdk/cloud/call_statistics.h"

namespace plax {

class PlaxVoipAudioReceiver {
 public:
  // A grade of this or more means silent in the mix.
  static constexpr int kFadedOut = 5;

  PlaxVoipAudioReceiver(uint64_t uid, CallTransport& transport);

  uint64_t uid() const { return uid_; }

  void OnAudioPacket(uint32_t packet_id, uint32_t size, uint32_t frame_type, int codec_type,
                     uint32_t sample_rate_index, uint16_t level);

  // `pieces` of 10 ms, mono at `rate_hz`; shorter when the engine has less. Without `play` the
  // member's audio is consumed but may be left silent.
  Pcm GetAudioRecData(int pieces, int rate_hz, bool play);

  // True when the flag changed.
  bool SetAudioBlack(bool black);
  bool black() const;

  // What the playout mix keeps of the member between two mixes.
  struct MixState {
    int level_snapshot = 0;
    int grade = 0;  // -4 to -1 fading in, 0 heard, 1 to 4 fading out, kFadedOut silent
  };
  // Snapshots the current level (0 when black) and returns it.
  int TakeLevelSnapshot();
  MixState mix_state() const;
  void set_grade(int grade);
  // The peak since the last mix, which starts again from 0.
  int TakePeakLevel();

  bool GetRecvStat(AudioRecvSample& sample, int64_t interval_ms);
  // Adds what this receiver counted to the call's totals and logs its summary.
  void Clear(AudioReceiveTotals& totals);

 private:
  void UpdateLevel(int level);  // Under the lock.

  const uint64_t uid_;
  CallTransport& transport_;
  ResamplerPool resampler_;

  mutable std::mutex mutex_;
  int rate_hz_ = 0;  // Of the member's packets; 0 before the first.
  bool first_packet_logged_ = false;
  bool black_ = false;
  int current_level_ = 0;
  int peak_since_mix_ = 0;
  int peak_since_query_ = 0;
  int level_snapshot_ = 0;
  int grade_ = 0;
  int pulls_since_packet_ = 0;

  uint32_t packets_ = 0;
  uint32_t bytes_ = 0;  // Since the last query.
  uint32_t previous_network_bytes_ = 0;
  AudioRecvStatInfo::Expand previous_expand_{};
  int64_t pieces_asked_ = 0;
  int64_t pieces_delivered_ = 0;
  int64_t first_pull_ms_ = 0;
  int64_t first_packet_ms_ = 0;
};

}  // namespace plax
