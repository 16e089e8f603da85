// Finds the missing packets of both kinds of video. A packet accounts for its whole FEC group, so
// the loss of a group's last packets is noticed without waiting for the next. Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/recovery/missing_list.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

class VideoGapTracker {
 public:
  explicit VideoGapTracker(TransmissionMode mode) : mode_(mode) {}

  // If the packet had been asked for, returns how long it was missing.
  std::optional<int64_t> on_packet(const NackPacketInfo& info, MediaKind kind, int64_t now_ms);
  std::vector<uint32_t> take_batch(MediaKind kind, uint32_t rtt_ms, int64_t now_ms,
                                   ArqRecvStat::Medium& stat);

  MissingList& missing(MediaKind kind) { return stream(kind).missing; }
  bool empty() const { return streams_[0].missing.empty() && streams_[1].missing.empty(); }

 private:
  struct Stream {
    MissingList missing;
    std::optional<uint32_t> last_sequence;
    int64_t last_arrival_ms = 0;
  };

  Stream& stream(MediaKind kind) { return streams_[kind == MediaKind::kKeyVideo]; }
  // The kind that had a packet last.
  const Stream& latest() const {
    return streams_[streams_[1].last_arrival_ms > streams_[0].last_arrival_ms];
  }

  const TransmissionMode mode_;
  std::array<Stream, 2> streams_;
};

}  // namespace plax
