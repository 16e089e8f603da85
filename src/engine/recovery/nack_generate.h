// The receiving side of retransmission: hears of every packet, says which to ask for again, and
// tells the stream's estimator how long the answers took.
//
// Thread-safe; the estimator and the played-position query are called without the lock. While
// switched off it ignores everything but being handed those two.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/recovery/arq_jitter_estimator.h"
#include "engine/recovery/audio_gap_tracker.h"
#include "engine/recovery/video_gap_tracker.h"

namespace plax {

class NackGenerate {
 public:
  using PlayedPositionQuery = std::function<uint64_t(uint64_t peer_id)>;

  explicit NackGenerate(TransmissionMode mode) : mode_(mode), video_(mode), audio_(mode) {}

  void enable(bool enabled);
  void set_rtt(uint32_t rtt_ms);
  void set_extra_delay(uint16_t extra_ms);
  void set_peer_id(uint64_t peer_id);
  void set_arq_estimator(std::shared_ptr<ArqJitterEstimator> estimator);
  void set_played_position_query(PlayedPositionQuery query);

  // True when the packet had been asked for.
  bool insert_packet(const NackPacketInfo& info, MediaKind kind, int64_t now_ms);
  // For audio that is passed on with an audio sequence.
  void add_audio_seq(uint32_t source_number, uint32_t audio_sequence, int64_t now_ms);
  // For audio that is protected by repair packets, before it is passed on.
  void on_fec_audio(std::optional<uint32_t> audio_sequence);

  std::vector<uint32_t> get_nack_list(MediaKind kind, int64_t now_ms);
  void remove_range(uint32_t first, uint32_t last, MediaKind kind);
  // These two leave audio alone.
  void remove_until(uint32_t last, MediaKind kind);
  void reset();

  bool empty() const;
  // Of the current period of two seconds.
  ArqRecvStat stat() const;

 private:
  std::optional<uint64_t> query_played_position() const;

  const TransmissionMode mode_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  uint32_t rtt_ms_ = 0;
  uint16_t extra_delay_ms_ = 0;
  uint16_t estimator_rtt_ms_ = 0;
  uint64_t peer_id_ = 0;
  std::shared_ptr<ArqJitterEstimator> estimator_;
  std::shared_ptr<const PlayedPositionQuery> played_position_;

  VideoGapTracker video_;
  AudioGapTracker audio_;
  AudioGapTimer gap_timer_;
  ArqRecvStat stat_;
  int64_t stat_start_ms_ = 0;
};

}  // namespace plax
