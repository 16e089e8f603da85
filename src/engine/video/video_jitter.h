#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "engine/video/video_frame.h"

namespace plax {

// Chooses how long each frame stays on screen: the frame interval seen in the time stamps,
// shortened while more is buffered than jitter and retransmission call for, and stretched while
// less is. Not thread-safe.
class VideoJitter {
 public:
  // Receivers of OS type 4 keep a larger reserve on a calm link, and shed any excess at once.
  static constexpr uint32_t kReserveKeepingOsType = 4;

  VideoJitter(uint64_t uid, uint32_t os_type) : uid_(uid), os_type_(os_type) {}

  // Forgets the stream, but not how late the previous output was.
  void reset() { stream_ = {}; }
  void set_arq_delay(int64_t delay_ms);

  void on_input_frame(const UnpackedVideoFrame& frame);
  // For a frame that was input before. Returns the time until the next output.
  int64_t on_output_frame(const UnpackedVideoFrame& frame, int64_t now_ms);
  // That frame is held for `interval_ms` on purpose. Taken for lateness, the extra time would come
  // off the next interval, and video could never fall back to meet its audio.
  void on_output_held(int64_t interval_ms);

  // Whether so little jitter and retransmission is seen that frames may be hurried.
  bool link_is_calm() const;

 private:
  struct Arrival {
    uint64_t frame_id;
    uint64_t timestamp_ms;
    int64_t recv_ms;
  };

  struct Output {
    int64_t at_ms;
    int64_t interval_ms;
  };

  struct Stream {
    std::deque<Arrival> arrivals;    // the newest few, by ascending id
    std::deque<int64_t> transit_ms;  // relative to the first frame's
    int64_t jitter_ms = 0;           // their standard deviation at the last output
    int64_t arq_delay_ms = 0;
    std::optional<Output> last_output;
    int64_t last_log_ms = 0;
  };

  int64_t frame_interval_ms() const;
  double render_factor(int64_t buffered_ms, int64_t now_ms);
  int64_t make_up_for_lateness(int64_t interval_ms, int64_t now_ms);

  uint64_t uid_;
  uint32_t os_type_;
  Stream stream_;
  std::optional<Output> last_promise_;
};

}  // namespace plax
