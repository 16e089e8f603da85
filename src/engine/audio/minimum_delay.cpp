/*
 * Merges three demands for delay into one minimum: a temporary hold, the stream's repair hint and
 * the time for retransmissions. update() gives the largest of them, and only when one has changed.
 */
#include "engine/audio/minimum_delay.h"

#include <algorithm>

#include "engine/audio/neteq/jitter_log.h"

namespace plax {
namespace {

constexpr int64_t kMaxHoldMs = 30000;
constexpr int64_t kLoweringIntervalMs = 5000;
constexpr int kHoldStepMs = 100;
constexpr int kMaxHintFrames = 5;
// A loss is noticed and asked for some frames after it happened.
constexpr int kRequestFrames = 3;
// Far beyond what a buffer accepts; only keeps the arithmetic in range.
constexpr uint64_t kExtraDelayLimitMs = 1'000'000;

int retransmission_delay_ms(uint64_t extra_ms, int frame_ms) {
  if (extra_ms == 0) return 0;
  const int bounded_ms = static_cast<int>(std::min(extra_ms, kExtraDelayLimitMs));
  // Rounds up to whole frames: 50 ms extra with 20 ms frames gives 20 * (3 + 3) = 120 ms.
  return frame_ms * (kRequestFrames + (bounded_ms + frame_ms - 1) / frame_ms);
}

}  // namespace

void MinimumDelay::start_hold(int64_t now_ms) {
  JITTER_LOG(kDebug, "[myneteq]begin  b60To20Frame");
  hold_started_ms_ = now_ms;
}

std::optional<int> MinimumDelay::update(int frame_ms, int frame_delay_hint, int64_t now_ms) {
  // A higher hint applies at once, but a lower one, like a step of the hold, waits until more than
  // 5 s have passed since the last change, which keeps the minimum from swinging.
  const bool may_lower = !updated_ms_ || now_ms - *updated_ms_ > kLoweringIntervalMs;
  bool changed = update_hold(may_lower, now_ms);

  const int hint_ms = frame_ms * std::clamp(frame_delay_hint, 0, kMaxHintFrames);
  if (hint_ms > hint_ms_ || (hint_ms < hint_ms_ && may_lower)) {
    hint_ms_ = hint_ms;
    changed = true;
  }
  const int extra_ms = retransmission_delay_ms(requested_extra_ms_, frame_ms);
  if (extra_ms != extra_ms_) {
    extra_ms_ = extra_ms;
    changed = true;
  }
  if (!changed) return std::nullopt;

  updated_ms_ = now_ms;
  const int minimum_ms = std::max({hold_ms_, hint_ms_, extra_ms_});
  JITTER_LOG(kDebug, "[myneteq]SetMinimumDelay = %d,%d,%d, %d", hold_ms_, hint_ms_, extra_ms_,
             minimum_ms);
  return minimum_ms;
}

// Lets the hold follow the buffer's target downwards, 100 ms beneath it: a target of 300 gives a
// hold of 200. It ends once the target is 100 or less, or after 30 s whatever the target.
bool MinimumDelay::update_hold(bool may_lower, int64_t now_ms) {
  if (!hold_started_ms_) return false;
  if (now_ms - *hold_started_ms_ >= kMaxHoldMs) {
    JITTER_LOG(kDebug, "[myneteq]end b60To20Frame 1");
  } else if (!may_lower) {
    return false;
  } else if (buffer_target_ms_ <= kHoldStepMs) {
    JITTER_LOG(kDebug, "[myneteq]end b60To20Frame 2 m_iLastNeteqTargetDelay=%d", buffer_target_ms_);
  } else {
    hold_ms_ = buffer_target_ms_ - kHoldStepMs;
    JITTER_LOG(kDebug, "[myneteq]set iMiniDelay1 %d", hold_ms_);
    return true;
  }
  hold_started_ms_.reset();
  hold_ms_ = 0;
  return true;
}

}  // namespace plax
