/*
 * Turns times given by the caller into verdicts on a stream. StreamLag measures against the offset
 * of its first update, DriftCheck against the moment the drift began, and RestartLimit against the
 * last granted request. Each object therefore serves one stream and one clock.
 */
#include "sdk/device/audio/drivers/stream_timing.h"

#include <algorithm>
#include <cstdlib>

namespace plax {
namespace {

constexpr int64_t kLagCheckPeriodMs = 1000;
constexpr int64_t kMaxJitterMs = 10;

constexpr int64_t kMaxDriftMs = 100;
constexpr int64_t kDriftPatienceMs = 2000;

constexpr int64_t kTimeoutRestartGapMs = 5000;
constexpr int64_t kFailureRestartGapMs = 10'000;

}  // namespace

int64_t StreamLag::Update(int64_t now_ms, int64_t stream_ms) {
  if (!anchor_ms_) {
    anchor_ms_ = now_ms - stream_ms;
    checked_ms_ = now_ms;
  }
  if (now_ms <= checked_ms_ + kLagCheckPeriodMs) return 0;
  checked_ms_ = now_ms;

  // With a first offset of 0, 1500 ms on the clock and 1460 ms of audio give a lag of 40; later
  // steps count from there.
  const int64_t lag_ms = now_ms - stream_ms - *anchor_ms_;
  const int64_t step_ms = lag_ms - lag_ms_;
  if (std::abs(step_ms) <= kMaxJitterMs) return 0;
  if (steps_ == Steps::kWhileBehind && step_ms < 0 && lag_ms <= 0) return 0;
  lag_ms_ = lag_ms;
  return step_ms;
}

bool DriftCheck::Update(int64_t now_ms, int64_t drift_ms) {
  const bool apart = std::abs(drift_ms) > kMaxDriftMs;
  const bool overdue = apart && since_ms_ && now_ms > *since_ms_ + kDriftPatienceMs;
  if (!apart || overdue) {
    since_ms_.reset();
  } else if (!since_ms_) {
    since_ms_ = now_ms;
  }
  return overdue;
}

std::optional<int> RestartLimit::Request(int64_t now_ms, bool timed_out) {
  const int64_t elapsed_ms = last_ms_ ? now_ms - *last_ms_ : INT64_MAX;
  if (!timed_out && elapsed_ms <= kFailureRestartGapMs) return std::nullopt;
  last_ms_ = now_ms;
  // A timeout 2000 ms after the last grant waits 3000 ms; the first request waits 0, as INT64_MAX
  // makes the difference negative.
  return static_cast<int>(std::max<int64_t>(kTimeoutRestartGapMs - elapsed_ms, 0));
}

}  // namespace plax
