#include "engine/video/frame_timing.h"

#include "base/engine_log.h"

namespace PLAX {
namespace {

constexpr int kRenderDelayMs = 10;
constexpr int kDecodeTimeMs = 1;

}  // namespace

int VCMTiming::target_delay_ms() const {
  return kRenderDelayMs + kDecodeTimeMs + jitter_ms_;
}

void VCMTiming::update_frame_timing(const plax::UnpackedVideoFrame& frame, int64_t now_us) {
  const char* type = frame.kind == plax::VideoFrameType::kKey ? "I" : "P";
  if (frame.retransmitted) {
    // Its delay is a round trip, not jitter.
    estimator_.on_retransmitted_frame(now_us);
    ELOG(kTrace, "[Jitter]nacked_frame frame_type %s jitter_delay %d", type, target_delay_ms());
    return;
  }
  const auto delay_ms = inter_frame_delay_ms(frame);
  if (delay_ms) estimator_.update(*delay_ms, frame.payload.size(), now_us);
  jitter_ms_ = estimator_.jitter_ms(now_us);
  ELOG(kTrace, "[Jitter]frame_delay %" PRId64 " frame_type %s jitter_delay %d",
       delay_ms.value_or(0), type, target_delay_ms());
}

// How much longer the frame was under way than the one before; nothing for an older frame.
std::optional<int64_t> VCMTiming::inter_frame_delay_ms(const plax::UnpackedVideoFrame& frame) {
  const Arrival arrival{frame.head.timestamp_ms, frame.recv_ms};
  const Arrival before = previous_.value_or(arrival);
  const int64_t captured_ms = plax::timestamp_difference(arrival.timestamp_ms, before.timestamp_ms);
  if (captured_ms < 0) return std::nullopt;
  previous_ = arrival;
  return arrival.recv_ms - before.recv_ms - captured_ms;
}

}  // namespace PLAX
