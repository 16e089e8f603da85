/*
 * Decides, from the rate allocated to the high simulcast stream, whether it should be running, and
 * announces each change. gate_high_stream compares the wanted state with stopped_ and lets timer_
 * measure how long they have differed; once that is long enough it flips stopped_ and calls
 * switch_streams. That posts the notices and sets the frame jumps from the new value.
 */
#include "engine/qos/high_stream_gate.h"

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr uint32_t kUselessKbps = 100;
constexpr int64_t kStopDelayMs = 5'000;
constexpr int64_t kResumeDelayMs = 30'000;

}  // namespace

void HighStreamGate::gate_high_stream(const PublishedStream& high, uint32_t low_ssrc) {
  const int64_t now = now_ms();
  // Outside video calls the controller is not touched; in a video call it must exist.
  const bool judging = state_.call.is_video() && !state_.controller->in_slow_start();
  const bool should_stop = high.allocated_kbps <= kUselessKbps;
  // The delay belongs to the state being left: 5 s at 100 kbit/s or less to stop, 30 s at 101 or
  // more to resume.
  const bool due = timer_.held_longer_than(stopped_ ? kResumeDelayMs : kStopDelayMs,
                                           judging && should_stop != stopped_, now);
  ELOG_DETAIL(kTrace, "[simulcast] high stream %s with ssrc:%x  time:%" PRId64,
              stopped_ ? "closing" : "opening", high.ssrc, timer_.held_ms(now));
  if (!due) return;
  timer_.restart(now);
  // Flipped before the call, because switch_streams reads stopped_ as the new state.
  stopped_ = !stopped_;
  switch_streams(high.ssrc, low_ssrc);
  ELOG(kInfo, "[simulcast] high stream with ssrc:%x is %s", high.ssrc,
       stopped_ ? "stopped" : "opened");
}

void HighStreamGate::switch_streams(uint32_t high_ssrc, uint32_t low_ssrc) {
  using enum VideoSimulcastRes;
  QosNotices& notices = state_.notices;
  notices.post(&QosCallbacks::high_stream_state, low_ssrc, high_ssrc, stopped_);
  notices.set_frame_jump(stopped_, 1, high_ssrc);
  notices.post(&QosCallbacks::stream_switch, stopped_ ? kLow : kHigh);
  notices.post(&QosCallbacks::stream_pause, kHigh, stopped_);

  // Frame dropping now turns to the other stream, and would never end this one's long jump.
  if (stopped_) {
    state_.streams.set_long_jump(high_ssrc, false);
  } else if (state_.streams.set_long_jump(low_ssrc, false)) {
    // Sent just when set_long_jump returned true for the low stream.
    notices.set_frame_jump(false, 1, low_ssrc);
  }
}

}  // namespace plax
