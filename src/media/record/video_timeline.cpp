/*
 * Rounds each time to the nearest step, then moves it on where needed so that the ticks handed out
 * strictly rise.
 */
#include "media/record/video_timeline.h"

#include <algorithm>

#include "media/record/mp4_muxer.h"

namespace plax {
namespace {

constexpr int64_t kTicksPerSecond = int64_t{kMp4VideoTicksPerMs} * 1000;
constexpr int64_t kStepTicks = kTicksPerSecond / VideoTimeline::kStepsPerSecond;
static_assert(kStepTicks * VideoTimeline::kStepsPerSecond == kTicksPerSecond,
              "a step is a whole number of ticks");

}  // namespace

int64_t VideoTimeline::Place(int64_t time_ms) {
  const int64_t ticks = std::max<int64_t>(time_ms, 0) * kMp4VideoTicksPerMs;
  // Adding half a step first makes the division round to the nearest: 20 ms is 1.2 steps and gives
  // 1, 30 ms is 1.8 and gives 2.
  int64_t own_ticks = (ticks + kStepTicks / 2) / kStepTicks * kStepTicks + shift_ticks_;
  if (last_ticks_ && own_ticks < last_own_ticks_) {
    shift_ticks_ += last_own_ticks_ - own_ticks;
    own_ticks = last_own_ticks_;
  }
  last_own_ticks_ = own_ticks;
  // Two pictures that both round to step 3 stand at steps 3 and 4.
  last_ticks_ = last_ticks_ ? std::max(own_ticks, *last_ticks_ + kStepTicks) : own_ticks;
  return *last_ticks_;
}

}  // namespace plax
