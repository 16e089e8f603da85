// Places the pictures of one recording at the times they came, in ticks of the video track, each
// one later than the one before. Not thread-safe.
//
// The times are kept to steps of 1/60 s, the finest of the usual display rates. Players and
// converters take the track's finest step as its frame clock, and a converter that writes at a
// constant rate writes at that one: at 60 a second each picture keeps a place of its own, and a
// call's 15 pictures a second become at most four times as many. A finer step would make them
// write far more pictures than the call had, and a picture rate that some devices cannot play.
#pragma once

#include <cstdint>
#include <optional>

namespace plax {

class VideoTimeline {
 public:
  static constexpr int kStepsPerSecond = 60;

  // `time_ms` counts from the start of the recording. A picture stands within half a step of it,
  // or one step after the picture before when that is later; after a clock that stepped back, the
  // pictures keep their spacing from the one before the step.
  int64_t Place(int64_t time_ms);

 private:
  std::optional<int64_t> last_ticks_;  // where the last picture stands
  int64_t last_own_ticks_ = 0;         // its own time, after the shift
  int64_t shift_ticks_ = 0;
};

}  // namespace plax
