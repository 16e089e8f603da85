/*
 * Keeps frames in a queue of slots whose index is the distance from the next id to play, with
 * empty slots for frames not yet arrived. put() fills slots and get() takes the first one, or
 * pauses until the prefetch depth is reached. Both feed the burst level that sets this depth.
 */
#include "engine/audio/frame_jitter_buffer.h"

#include <utility>

namespace plax {
namespace {

constexpr int kCapacityMs = 500;
constexpr int kUsualMaxPrefetch = 15;
constexpr int kPrefetchHeadroom = 5;
constexpr int kLevelDecayMs = 10000;
constexpr int kDiscardGapMs = 40000;
// A frame further behind than this is not late: the sender has renumbered.
constexpr int kMaxLatenessMs = 5000;

}  // namespace

// With 20 ms frames the capacity is 25 and the prefetch limit 20. A minimum of 18 raises that
// limit to 23; one of 30 does not fit and only starts the burst level at 15. The minimum never
// exceeds the maximum, as the clamp in prefetch() requires.
FrameJitterBuffer::FrameJitterBuffer(int frame_ms, int min_prefetch)
    : frame_ms_(frame_ms), capacity_(kCapacityMs / frame_ms), max_prefetch_(capacity_ * 4 / 5) {
  if (min_prefetch > capacity_) {
    burst_level_ = std::min(kUsualMaxPrefetch, max_prefetch_);
  } else if (min_prefetch > 1) {
    min_prefetch_ = min_prefetch;
    max_prefetch_ = std::min(
        min_prefetch > kUsualMaxPrefetch ? min_prefetch + kPrefetchHeadroom : kUsualMaxPrefetch,
        capacity_);
  }
}

void FrameJitterBuffer::put(uint32_t id, Frame frame) {
  // The signed difference survives wraparound: with 0xFFFFFFFF next, id 1 has offset 2.
  int64_t offset = static_cast<int32_t>(id - next_id_.value_or(id));
  if (!next_id_ || offset >= size() + capacity_ || -offset * frame_ms_ > kMaxLatenessMs) {
    history_.discarded += stored_frames();
    slots_.clear();
    next_id_ = id;
    offset = 0;
    prefetching_ = true;
  }
  if (offset < 0) {
    note_late_frame(id);
    return;
  }
  if (offset >= size()) slots_.resize(offset + 1);
  if (slots_[offset]) return;
  slots_[offset] = std::move(frame);
  ++puts_since_pull_;
  while (size() > capacity_) skip();
}

void FrameJitterBuffer::note_late_frame(uint32_t id) {
  // Only an id given up as missed counts as late, so repeats of played frames do not deepen the
  // buffer.
  if (std::erase(missed_ids_, id) == 0) return;
  ++history_.discarded;
  burst_level_ = std::min(burst_level_ + 1, max_prefetch_);
  ms_below_level_ = 0;
  prefetching_ = true;
}

FrameJitterBuffer::Pull FrameJitterBuffer::get(Frame& frame) {
  follow_bursts();
  if (slots_.empty()) {
    prefetching_ = true;
    stalled_pulls_ = std::min(stalled_pulls_ + 1, capacity_);
    ++history_.empty;
    return Pull::kEmpty;
  }
  if (prefetching_ && size() < prefetch()) return Pull::kPrefetching;
  prefetching_ = false;
  // Skips leading gaps that the stalled pulls already covered. As prefetch() is at least 1, a slot
  // remains for the code below; the same holds in shed_delay().
  for (; stalled_pulls_ > 0 && !slots_.front() && size() > prefetch(); --stalled_pulls_) skip();
  stalled_pulls_ = 0;
  shed_delay();

  history_.delay_ms.add(size() * frame_ms_);
  if (!slots_.front()) {
    skip();
    return Pull::kMissing;
  }
  frame = std::move(*slots_.front());
  slots_.pop_front();
  ++*next_id_;
  return Pull::kNormal;
}

void FrameJitterBuffer::follow_bursts() {
  const int burst = std::exchange(puts_since_pull_, 0);
  if (burst > 0) history_.burst_frames.add(burst);
  // The level rises to a larger burst at once but falls by one only after 10 s below it, which is
  // 500 pulls of 20 ms.
  if (burst >= burst_level_) {
    burst_level_ = std::min(burst, max_prefetch_);
    ms_below_level_ = 0;
    return;
  }
  ms_below_level_ += frame_ms_;
  if (ms_below_level_ >= kLevelDecayMs) {
    burst_level_ = std::max(burst_level_ - 1, 1);
    ms_below_level_ = 0;
  }
}

void FrameJitterBuffer::shed_delay() {
  ms_above_prefetch_ = size() > prefetch() ? ms_above_prefetch_ + frame_ms_ : 0;
  if (ms_above_prefetch_ < kDiscardGapMs) return;
  skip();
  ms_above_prefetch_ = 0;
}

void FrameJitterBuffer::skip() {
  if (slots_.front()) {
    ++history_.discarded;
  } else {
    ++history_.lost;
    missed_ids_.push_back(*next_id_);
    if (std::ssize(missed_ids_) > capacity_) missed_ids_.pop_front();
  }
  slots_.pop_front();
  ++*next_id_;
}

int FrameJitterBuffer::stored_frames() const {
  return static_cast<int>(
      std::ranges::count_if(slots_, [](const auto& slot) { return slot.has_value(); }));
}

}  // namespace plax
