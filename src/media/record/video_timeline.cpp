#include "media/record/video_timeline.h"

#include <algorithm>

#include "media/record/mp4_muxer.h"

namespace plax {
namespace {

constexpr int64_t kStepTicks = VideoTimeline::kStepMs * kMp4VideoTicksPerMs;

}  // namespace

int64_t VideoTimeline::Place(int64_t time_ms) {
  const int64_t steps = (std::max<int64_t>(time_ms, 0) + kStepMs / 2) / kStepMs;
  int64_t own_ticks = steps * kStepTicks + shift_ticks_;
  if (last_ticks_ && own_ticks < last_own_ticks_) {
    shift_ticks_ += last_own_ticks_ - own_ticks;
    own_ticks = last_own_ticks_;
  }
  last_own_ticks_ = own_ticks;
  last_ticks_ = last_ticks_ ? std::max(own_ticks, *last_ticks_ + kStepTicks) : own_ticks;
  return *last_ticks_;
}

}  // namespace plax
