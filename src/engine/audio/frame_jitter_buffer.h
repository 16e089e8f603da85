// A jitter buffer that deals in whole frames, one per pull. It cannot stretch time: it gains delay
// by pausing to refill (prefetching), and sheds it by dropping a frame now and then. How much it
// prefetches follows the size of bursts and the packets that came too late. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "base/bytes.h"
#include "engine/audio/series_summary.h"

namespace plax {

class FrameJitterBuffer {
 public:
  enum class Pull { kMissing, kNormal, kPrefetching, kEmpty };

  struct Frame {
    Bytes packet;
    int64_t arrival_ms = 0;
  };

  struct History {
    SeriesSummary delay_ms;
    SeriesSummary burst_frames;
    int lost = 0;
    int discarded = 0;
    int empty = 0;
  };

  // Holds half a second. `min_prefetch` above 1 asks for a deeper buffer, as far as that fits.
  FrameJitterBuffer(int frame_ms, int min_prefetch);

  void put(uint32_t id, Frame frame);
  // Fills `frame` when the answer is `kNormal`.
  Pull get(Frame& frame);

  int frame_ms() const { return frame_ms_; }
  // From the next frame to the newest, gaps included.
  int size() const { return static_cast<int>(slots_.size()); }
  int stored_frames() const;
  int prefetch() const { return std::clamp(burst_level_, min_prefetch_, max_prefetch_); }
  int burst_level() const { return burst_level_; }
  const History& history() const { return history_; }

 private:
  void note_late_frame(uint32_t id);
  void follow_bursts();
  void shed_delay();
  // Steps over the first slot.
  void skip();

  int frame_ms_;
  int capacity_;
  int min_prefetch_ = 1;
  int max_prefetch_;

  std::deque<std::optional<Frame>> slots_;  // the last one is never a gap
  std::optional<uint32_t> next_id_;         // that of the first slot
  std::deque<uint32_t> missed_ids_;         // recently given up; other old ids are mere repeats
  bool prefetching_ = true;
  // Pulls since the buffer ran dry. They stood in for as many frames, should those never come.
  int stalled_pulls_ = 0;

  int burst_level_ = 1;
  int puts_since_pull_ = 0;
  int ms_below_level_ = 0;
  int ms_above_prefetch_ = 0;
  History history_;
};

}  // namespace plax
