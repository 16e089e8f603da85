/*
 * Turns periodic encoder usage figures into advice to lower, raise or keep the resolution.
 * CheckForOveruse filters out checks that say nothing and hands the rest to decide, which looks
 * for repeated high usage first and for room to go up second. Both share the time of the last
 * rampup and the wait before the next, which grows when rampups fail.
 */
#include "engine/qos/overuse_frame_detector.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int32_t kLowUsagePercent = 27;
constexpr int32_t kHighUsagePercent = 55;
constexpr int kChecksAboveForOveruse = 2;
constexpr int kDetectionsBeforeBackOff = 4;
constexpr int32_t kQuickRampupDelayMs = 10'000;
constexpr int32_t kMaxRampupDelayMs = 240'000;

}  // namespace

std::optional<OveruseDetectorProcess> OveruseFrameDetector::CheckForOveruse(uint32_t ssrc,
                                                                            int32_t usage_percent,
                                                                            int64_t now_ms) {
  // Comes before the test for zero, so a check with usage 0 also uses up one of the ignored ones.
  if (checks_to_ignore_ > 0) {
    --checks_to_ignore_;
    return std::nullopt;
  }
  // Leaves checks_above_ as it was: 60, 0, 60 still counts as two high checks in a row.
  if (usage_percent == 0) return std::nullopt;
  const OveruseDetectorProcess verdict = decide(usage_percent, now_ms);
  ELOG(kInfo,
       "[VOIP]Frame stats: encode usage = %d, overuse detections = %d, rampup delay = %d, "
       "ssrc = %x\n",
       usage_percent, overuse_detections_, rampup_delay_ms(), ssrc);
  return verdict;
}

void OveruseFrameDetector::mark_overuse() {
  ++overuse_detections_;
  in_quick_rampup_ = false;
  // The next overuse needs two new high checks, also when this one was reported from outside.
  checks_above_ = 0;
}

OveruseDetectorProcess OveruseFrameDetector::decide(int32_t usage_percent, int64_t now_ms) {
  checks_above_ = usage_percent >= kHighUsagePercent ? checks_above_ + 1 : 0;
  if (checks_above_ >= kChecksAboveForOveruse) {
    // last_rampup_ms_ is set whenever this flag is, so it can be read without a test.
    if (in_quick_rampup_) {
      // A rampup that did not last makes the next one wait longer, so the size does not swing.
      const bool back_off = now_ms - *last_rampup_ms_ < kStandardRampupDelayMs ||
                            overuse_detections_ > kDetectionsBeforeBackOff;
      // Overuse 20 s after a rampup doubles the wait from 40 s to 80 s; further failures give 160
      // s, then 240 s, the cap. With more than four earlier detections it doubles however long the
      // rampup lasted.
      slow_rampup_delay_ms_ = back_off ? std::min(2 * slow_rampup_delay_ms_, kMaxRampupDelayMs)
                                       : kStandardRampupDelayMs;
    }
    mark_overuse();
    return OveruseDetectorProcess::ADAPT_DOWN;
  }
  // The first rampup needs no wait. After one, the next may follow in 10 s until an overuse brings
  // back the slow delay.
  const bool waited = !last_rampup_ms_ || now_ms - *last_rampup_ms_ >= rampup_delay_ms();
  if (!waited || usage_percent >= kLowUsagePercent) return OveruseDetectorProcess::ADAPT_HOLD;
  last_rampup_ms_ = now_ms;
  in_quick_rampup_ = true;
  return OveruseDetectorProcess::ADAPT_UP;
}

int32_t OveruseFrameDetector::rampup_delay_ms() const {
  return in_quick_rampup_ ? kQuickRampupDelayMs : slow_rampup_delay_ms_;
}

}  // namespace plax
