// Places the pictures of one recording at the times they came, in ticks of the video track, each
// one later than the one before. Not thread-safe.
//
// The times are kept to steps of 5 ms. That is close enough to when each picture came, and it lets
// players that derive a frame clock from the track's finest step (1/200 s here) keep every picture
// apart. With finer steps they take the average picture rate instead, and round pictures that came
// sooner than that after the one before onto the same time.
#pragma once

#include <cstdint>
#include <optional>

namespace plax {

class VideoTimeline {
 public:
  static constexpr int64_t kStepMs = 5;

  // `time_ms` counts from the start of the recording. Pictures that come within one step of each
  // other stand one step apart; after a clock that stepped back, the pictures keep their spacing
  // from the one before the step.
  int64_t Place(int64_t time_ms);

 private:
  std::optional<int64_t> last_ticks_;  // where the last picture stands
  int64_t last_own_ticks_ = 0;         // its own time, after the shift
  int64_t shift_ticks_ = 0;
};

}  // namespace plax
