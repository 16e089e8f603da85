/*
 * Compares a video frame's time stamp with the audio being played and returns a shorter or longer
 * interval to close the gap. sync first sets aside calls that cannot be compared, then hands gaps
 * above 200 ms to correct, which picks a step by direction and size. A correction has five seconds
 * to work, after which the plain interval is used until the gap closes or changes direction. The
 * state spans calls, so now_ms must come from one clock.
 */
#include "engine/video/av_synchronizer.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kStartUpHoldMs = 5000;
constexpr int64_t kInSyncMs = 200;
constexpr int64_t kUnrelatedMs = 5000;
constexpr int64_t kGiveUpMs = 5000;
constexpr int64_t kNotableUnsyncMs = 500;
constexpr int kStalledAudioRepeats = 5;
constexpr int64_t kMaxStretchedMs = 200;

// Up to 300 ms the step scales with the interval, so 40 ms becomes 36. Past 300 ms it is a fixed
// 30 ms, and past 500 ms a fixed 10 ms.
int64_t accelerated(int64_t interval_ms, int64_t offset_ms) {
  if (offset_ms <= 300) return interval_ms * 9 / 10;
  return offset_ms <= 500 ? 30 : 10;
}

// For a 40 ms interval the steps are 60, 80, 500 and 1000 ms as the offset passes 300, 500 and
// 1000. The cap holds the two scaled steps only: 150 ms gives 200, not 225.
int64_t decelerated(int64_t interval_ms, int64_t offset_ms) {
  if (offset_ms <= 300) return std::min(kMaxStretchedMs, interval_ms * 3 / 2);
  if (offset_ms <= 500) return std::min(kMaxStretchedMs, interval_ms * 2);
  return offset_ms <= 1000 ? 500 : 1000;
}

void count_step(VideoRecvStatInfo::Steps& steps, int64_t offset_ms) {
  if (offset_ms > 1000) {
    ++steps.above_1000_ms;
  } else if (offset_ms > 500) {
    ++steps.above_500_ms;
  } else {
    ++steps.up_to_500_ms;
  }
}

}  // namespace

int64_t AVSynchronizer::sync(const UnpackedVideoFrame* frame, int64_t interval_ms, int64_t now_ms) {
  if (!first_call_ms_) first_call_ms_ = now_ms;
  if (now_ms - *first_call_ms_ < kStartUpHoldMs) return interval_ms;

  // A tick without a frame skips the audio query, so it does not count as a repeated time stamp.
  const auto audio_timestamp = frame ? moving_audio_timestamp() : std::nullopt;
  if (!audio_timestamp) {
    // With nothing to compare, the streams count as in sync, which ends a running out-of-sync
    // spell. A correction under way is kept and its clock runs on.
    note_state(true, now_ms);
    return interval_ms;
  }

  const int64_t video_lag_ms = timestamp_difference(*audio_timestamp, frame->head.timestamp_ms);
  const int64_t offset_ms = std::abs(video_lag_ms);
  auto& largest_ms =
      video_lag_ms > 0 ? statistics_.max_audio_ahead_ms : statistics_.max_video_ahead_ms;
  largest_ms = std::max<uint64_t>(largest_ms, offset_ms);
  note_state(offset_ms <= kInSyncMs, now_ms);

  // Keeping the previous verdict limits the warning to the first frame of such a run.
  const bool was_unrelated = std::exchange(unrelated_, offset_ms > kUnrelatedMs);
  if (unrelated_) {
    if (!was_unrelated) {
      ELOG(kWarning, "[VideoJB][av_sync]sync failed,timestamp diff is to large:%" PRId64 " ms",
           offset_ms);
    }
    return interval_ms;
  }
  if (offset_ms > kInSyncMs) return correct(video_lag_ms, interval_ms, now_ms);
  // A later drift gets a fresh five seconds, even if the last correction failed.
  correction_.reset();
  return interval_ms;
}

std::optional<uint32_t> AVSynchronizer::moving_audio_timestamp() {
  const auto timestamp = static_cast<uint32_t>(audio_.timestamp_ms ? audio_.timestamp_ms(uid_) : 0);
  if (timestamp == 0 || (audio_.holds_delay && audio_.holds_delay(uid_))) return std::nullopt;

  // The first sighting of a value counts 0, so the sixth equal reading is the first to be refused,
  // and it alone logs the warning.
  audio_repeats_ = timestamp == last_audio_timestamp_ ? audio_repeats_ + 1 : 0;
  last_audio_timestamp_ = timestamp;
  if (audio_repeats_ < kStalledAudioRepeats) return timestamp;
  if (audio_repeats_ == kStalledAudioRepeats) {
    ELOG(kWarning, "[VideoJB][av_sync]sync failed,audio_timestamp is repet more than:%d ",
         kStalledAudioRepeats);
  }
  return std::nullopt;
}

int64_t AVSynchronizer::correct(int64_t video_lag_ms, int64_t interval_ms, int64_t now_ms) {
  const bool accelerates = video_lag_ms > 0;
  if (!correction_ || correction_->accelerates != accelerates) {
    correction_ = Correction{accelerates, now_ms};
  }
  if (correction_->failed) return interval_ms;

  if (const int64_t duration_ms = now_ms - correction_->start_ms; duration_ms > kGiveUpMs) {
    // The call that finds the failure still applies its step; later calls in this direction return
    // above.
    correction_->failed = true;
    const char* verb = accelerates ? "accelerate" : "decelerate";
    ELOG(kWarning, "[VideoJB][av_sync]sync failed,%s video failed,%s_video_duration:%" PRId64 " ms",
         verb, verb, duration_ms);
  }
  const int64_t offset_ms = std::abs(video_lag_ms);
  count_step(accelerates ? statistics_.accelerate_video : statistics_.decelerate_video, offset_ms);
  return accelerates ? accelerated(interval_ms, offset_ms) : decelerated(interval_ms, offset_ms);
}

void AVSynchronizer::note_state(bool in_sync, int64_t now_ms) {
  // A running spell keeps its start; without one the duration is 0 and nothing is logged. Out of
  // sync at 1000 and back at 1600 gives 600 ms, which is logged.
  const int64_t since_ms = out_of_sync_since_ms_.value_or(now_ms);
  out_of_sync_since_ms_ = in_sync ? std::nullopt : std::optional(since_ms);
  if (in_sync && now_ms - since_ms > kNotableUnsyncMs) {
    ELOG(kWarning, "[VideoJB][av_sync]now it's sync,unsync duration:%" PRId64 " ms",
         now_ms - since_ms);
  }
}

VideoRecvStatInfo AVSynchronizer::take_statistics() {
  if (const uint64_t steps = statistics_.decelerate_video.total()) {
    ELOG(kInfo, "[VideoJB][av_sync][max_v_sub_a_ts_diff %" PRIu64 "][decelerate_num %" PRIu64 "]",
         statistics_.max_video_ahead_ms, steps);
  }
  if (const uint64_t steps = statistics_.accelerate_video.total()) {
    ELOG(kInfo,
         "[VideoJB][av_sync][max_a_sub_v_ts_diff %" PRIu64
         "][decode_only 0][accelerate_num %" PRIu64 "]",
         statistics_.max_audio_ahead_ms, steps);
  }
  return std::exchange(statistics_, {});
}

}  // namespace plax
