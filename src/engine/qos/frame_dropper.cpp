#include "engine/qos/frame_dropper.h"

#include <algorithm>
#include <limits>
#include <map>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int32_t kMaxQueueMs = 1000;
constexpr int32_t kSkipQueueMs = 350;
// Whoever asks for a sharp picture accepts more delay for it.
constexpr int32_t kSharpMaxQueueMs = 2000;
constexpr int32_t kSharpSkipQueueMs = 1000;
constexpr int32_t kHopelessRttMs = 5000;
// Beyond what the path's round trip wanders by without a queue of ours.
constexpr int32_t kStandingQueueMs = 100;

}  // namespace

void FrameDropper::check_video_arq_buffer() {
  const int32_t queued_ms =
      backlog_ms(state_.pacer.backlog().video_rtx, state_.rates.bandwidth_bps);
  if (queued_ms <= kMaxQueueMs) return;
  ELOG(kInfo, "buffer too much video arq data, clean arq_buf_time:%d", queued_ms);
  state_.pacer.clear_video_rtx_queue();
}

void FrameDropper::drop_video_frame_if_need() {
  const CallConditions& call = state_.call;
  const bool controlled =
      call.bbr_mode && call.pacing() && call.is_recv_feedback && state_.rates.streams_known;
  if (call.is_video() && !controlled) {
    ELOG_DETAIL(kDebug,
                "return from drop_video_frame_if_need, bw_detect_flag:%d, is_recv_feedback:%d, "
                "get_set_bitrate:%d",
                call.pacing(), call.is_recv_feedback, state_.rates.streams_known);
    return;
  }
  if (state_.controller->in_slow_start()) {
    ELOG_DETAIL(kTrace, "not jump on slow start");
    return;
  }

  const PacerBacklog backlog = state_.pacer.backlog();
  const int32_t queued_ms =
      backlog_ms(backlog.video + backlog.video_rtx, state_.rates.bandwidth_bps);
  const bool sharp = call.video_quality_mode == EncodeMode::kSharp;
  if (call.is_video() && queued_ms > (sharp ? kSharpMaxQueueMs : kMaxQueueMs)) {
    clear_video_queue();
    ELOG_DETAIL(kDebug, "clear video buffer  v_buf:%d", queued_ms);
  }

  const uint32_t high = state_.streams.high_ssrc();
  const uint32_t low = state_.streams.low_ssrc();
  const bool two_streams = call.simulcast_mode == SimulcastMode::kHighAndLow;
  if (!call.strategy.frame_jump_enable || high == 0 || (two_streams && low == 0)) return;
  set_long_jump(two_streams && allocator_.high_stream_stopped() ? low : high,
                long_jump_wanted(queued_ms), queued_ms);
}

// A key frame that was dropped here is stale by the time it is asked for; a new one serves better,
// and is made at once: the receivers can decode nothing further of the stream without it, and
// would ask for it only once a request for what was dropped is old enough.
void FrameDropper::clear_video_queue() {
  struct Range {
    uint32_t first;
    uint32_t last;
  };
  std::map<uint32_t, Range> dropped_by_ssrc;
  for (const PacedPacket& packet : state_.pacer.take_video_queue()) {
    if (packet.media_type != MediaType::kKeyVideo) continue;
    dropped_by_ssrc.try_emplace(packet.ssrc, Range{packet.sequence}).first->second.last =
        packet.sequence;
  }
  for (const auto& [ssrc, range] : dropped_by_ssrc) {
    if (const auto transmission = state_.transmissions.video(ssrc, true)) {
      transmission->deactivate_after(range.first - 1, range.last);
    }
    state_.notices.post(&QosCallbacks::key_frame_lost, ssrc_to_stream_index(ssrc));
  }
}

KeyFrameAnswer FrameDropper::on_key_frame_asked(uint32_t ssrc) {
  const KeyFrameAnswer kept{.make = ssrc == 0 ||
                                    state_.pacer.queued_video(ssrc, MediaType::kKeyVideo).empty()};
  const PacerBacklog backlog = state_.pacer.backlog();
  const int32_t queued_ms =
      backlog_ms(backlog.video + backlog.video_rtx, state_.rates.bandwidth_bps);
  if (ssrc == 0 || !state_.call.bbr_mode) return kept;
  // In a two-party call the one who asks is the stream's only receiver, and on a congested path,
  // where our packets stand in a queue, whatever waits ahead of the key frame holds it back,
  // however short the pacer's queue. In a meeting others still decode it, so it is given up only
  // once that queue is long.
  const bool congested =
      !state_.call.meeting_mode && state_.rtt.standing_queue_ms > kStandingQueueMs;
  if (!backed_up(queued_ms) && !congested) return kept;
  const size_t repairs = state_.pacer.take_video_rtx(ssrc).size();
  const size_t frames = state_.pacer.take_video_before_key_frame(ssrc).size();
  // What was sent of the stream's frames is not resent either, the dropped frames included.
  if (const auto transmission = state_.transmissions.video(ssrc, false)) {
    transmission->deactivate(0, std::numeric_limits<uint32_t>::max());
  }
  ELOG(kInfo,
       "key frame asked for ssrc:%u, v_buf:%d, dropped %zu repairs and %zu packets of frames%s",
       ssrc, queued_ms, repairs, frames, kept.make ? "" : ", one waits");
  return {.dropped = true, .make = kept.make};
}

bool FrameDropper::backed_up(int32_t queued_ms) const {
  const CallConditions& call = state_.call;
  return (call.scales_resolution() && queued_ms > kSkipQueueMs) ||
         (call.video_quality_mode == EncodeMode::kSharp && queued_ms > kSharpSkipQueueMs);
}

bool FrameDropper::long_jump_wanted(int32_t queued_ms) const {
  const CallConditions& call = state_.call;
  if (!call.is_video() || state_.streams.subscribed().empty()) return false;
  const bool backed_up = this->backed_up(queued_ms);
  const int64_t video_bps = allocator_.average_video_bps();
  const int64_t video_kbps = video_bps / 1000;
  const bool starved =
      video_bps > 0 && static_cast<double>(video_kbps) < 0.3 * state_.rates.video_min_kbps;
  return backed_up || starved || state_.rtt.media.average_ms() > kHopelessRttMs;
}

void FrameDropper::set_long_jump(uint32_t ssrc, bool on, int32_t queued_ms) {
  state_.notices.set_frame_jump(on, 1, ssrc);
  if (!state_.streams.set_long_jump(ssrc, on)) return;

  const CallConditions& call = state_.call;
  const bool two_streams = call.simulcast_mode == SimulcastMode::kHighAndLow;
  const char* name = ssrc == state_.streams.high_ssrc() ? "bigstream" : "basicstream";
  const auto video_kbps = saturate<int>(allocator_.average_video_bps() / 1000);
  if (on) {
    ELOG(kInfo,
         "[simulcast] long jump enable for %s with %s, encode_mode:%d, buffer_time_ms:%d, "
         "avg_video_codec:%d, avg_rtt:%d",
         name, two_streams ? "2 streams" : "1 stream", static_cast<int>(call.video_quality_mode),
         queued_ms, video_kbps, state_.rtt.media.average_ms());
  } else {
    ELOG(kInfo,
         "[simulcast] long jump disable for %s %s stream, video_buffer_time_ms:%d, "
         "avg_video_codec:%d, voip_mode:%d",
         name, two_streams ? "with 2" : "for 1", queued_ms, video_kbps,
         static_cast<int>(call.voip_mode));
  }
}

}  // namespace plax
