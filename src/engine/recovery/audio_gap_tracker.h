// Finds the missing packets of an audio stream, and gives up on those that come too late to be
// played. Not thread-safe.
//
// Audio has three numberings: the tsn counts all packets, the source number media packets, and the
// audio sequence, carried inside the packet, is what playback goes by.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/recovery/missing_list.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

class AudioGapTracker {
 public:
  explicit AudioGapTracker(TransmissionMode mode);

  // If the packet had been asked for, returns how long it was missing. `played` is the audio
  // sequence that playback has reached; without it, entries are given up by age.
  std::optional<int64_t> on_packet(const NackPacketInfo& info, std::optional<uint64_t> played,
                                   int64_t now_ms, ArqRecvStat::Medium& stat);
  std::vector<uint32_t> take_batch(uint32_t rtt_ms, int64_t now_ms, ArqRecvStat::Medium& stat);

  // From now on a first NACK waits a little, as FEC may fill the gap.
  void expect_repair_packets() { wait_before_first_nack_ = true; }
  void map_audio_sequence(uint32_t source_number, uint32_t audio_sequence);

  MissingList& missing() { return missing_; }
  bool empty() const { return missing_.empty(); }

 private:
  uint32_t take_played_tsn(uint64_t played);
  void abandon_stale(std::optional<uint64_t> played, int64_t now_ms);
  void purge(int64_t now_ms, ArqRecvStat::Medium& stat);

  const int64_t give_up_age_ms_;
  MissingList missing_;
  std::optional<uint32_t> last_tsn_;
  std::optional<int64_t> last_purge_ms_;
  bool wait_before_first_nack_ = false;
  std::map<uint64_t, uint32_t> source_by_audio_sequence_;
  std::map<uint64_t, uint32_t> tsn_by_source_;
};

// Measures how long gaps in the audio sequence stay open, whatever fills them. Not thread-safe.
class AudioGapTimer {
 public:
  void on_sequence(uint32_t sequence, int64_t now_ms);
  // Moves on without taking what is skipped for a gap.
  void skip_to(uint32_t sequence);
  // Of the gap that the last packet filled, or 0.
  int64_t last_delay_ms() const { return last_delay_ms_; }

 private:
  uint32_t highest_ = 0;
  std::map<uint32_t, int64_t> missed_at_ms_;
  int64_t last_delay_ms_ = 0;
};

}  // namespace plax
