#include "engine/video/video_jitter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr size_t kArrivalWindow = 5;
constexpr size_t kTransitWindow = 50;

constexpr int64_t kMinFrameIntervalMs = 40;
constexpr int64_t kMaxFrameIntervalMs = 200;
constexpr int64_t kUnknownFrameIntervalMs = 100;
constexpr int64_t kMinRenderIntervalMs = 20;
constexpr int64_t kNoticeableGapMs = 200;

constexpr int64_t kMaxArqDelayMs = 300;
constexpr int64_t kMaxUncertaintyMs = 650;
constexpr int64_t kCalmArqDelayMs = 30;
constexpr int64_t kCalmJitterMs = 50;
constexpr int64_t kSmallUncertaintyMs = 100;

constexpr double kRefillFactor = 1.2;

int64_t standard_deviation(const std::deque<int64_t>& values) {
  if (values.empty()) return 0;
  const int64_t mean =
      std::accumulate(values.begin(), values.end(), int64_t{0}) / std::ssize(values);
  double squares = 0;  // a peer's time stamps could overflow an integer
  for (const int64_t value : values) squares += std::pow(static_cast<double>(value - mean), 2);
  return static_cast<int64_t>(std::sqrt(squares / static_cast<double>(values.size())));
}

double gentle_factor(int64_t excess_ms) {
  if (excess_ms > 400) return 0.7;
  if (excess_ms > 200) return 0.8;
  if (excess_ms > 100) return 0.9;
  return excess_ms > 0 ? 0.95 : kRefillFactor;
}

double abrupt_factor(int64_t excess_ms) {
  if (excess_ms > 100) return 0.1;
  return excess_ms > 0 ? 0.8 : kRefillFactor;
}

}  // namespace

void VideoJitter::set_arq_delay(int64_t delay_ms) {
  stream_.arq_delay_ms = std::clamp<int64_t>(delay_ms, 0, kMaxArqDelayMs);
}

bool VideoJitter::link_is_calm() const {
  return stream_.arq_delay_ms < kCalmArqDelayMs && stream_.jitter_ms < kCalmJitterMs &&
         os_type_ != kReserveKeepingOsType;
}

void VideoJitter::on_input_frame(const UnpackedVideoFrame& frame) {
  auto& arrivals = stream_.arrivals;
  auto& transit_ms = stream_.transit_ms;
  if (!arrivals.empty()) {
    const Arrival& previous = arrivals.back();
    if (frame.frame_id < previous.frame_id) return;
    const int64_t change_ms = frame.recv_ms - previous.recv_ms -
                              timestamp_difference(frame.head.timestamp_ms, previous.timestamp_ms);
    transit_ms.push_back((transit_ms.empty() ? 0 : transit_ms.back()) + change_ms);
    if (transit_ms.size() > kTransitWindow) transit_ms.pop_front();
  }
  arrivals.push_back({frame.frame_id, frame.head.timestamp_ms, frame.recv_ms});
  if (arrivals.size() > kArrivalWindow) arrivals.pop_front();
}

int64_t VideoJitter::frame_interval_ms() const {
  const Arrival& first = stream_.arrivals.front();
  const Arrival& last = stream_.arrivals.back();
  const auto frames = static_cast<uint32_t>(last.frame_id - first.frame_id);
  if (frames == 0) return kUnknownFrameIntervalMs;
  return std::clamp(timestamp_difference(last.timestamp_ms, first.timestamp_ms) / frames,
                    kMinFrameIntervalMs, kMaxFrameIntervalMs);
}

int64_t VideoJitter::on_output_frame(const UnpackedVideoFrame& frame, int64_t now_ms) {
  const int64_t frame_ms = frame_interval_ms();
  int64_t buffered_ms = 0;
  if (const auto& previous = stream_.last_output) {
    const int64_t shown_ms = now_ms - previous->at_ms;
    const int64_t ahead_ms =
        timestamp_difference(stream_.arrivals.back().timestamp_ms, frame.head.timestamp_ms);
    buffered_ms = std::max<int64_t>(0, ahead_ms - shown_ms);
    if (shown_ms >= kNoticeableGapMs) {
      ELOG(kDebug,
           "[VideoJB]real_time_in_buffer=%" PRId64 ",estimate_render_interval=%" PRId64
           ",render_interval=%" PRId64 ",real_render_delay=%" PRId64,
           now_ms - frame.recv_ms, frame_ms, previous->interval_ms, shown_ms);
    }
  }
  stream_.jitter_ms = standard_deviation(stream_.transit_ms);
  const auto interval_ms = static_cast<int64_t>(render_factor(buffered_ms, now_ms) * frame_ms);
  stream_.last_output = Output{now_ms, interval_ms};
  return make_up_for_lateness(interval_ms, now_ms);
}

double VideoJitter::render_factor(int64_t buffered_ms, int64_t now_ms) {
  const int64_t jitter_ms = stream_.jitter_ms;
  const int64_t arq_ms = stream_.arq_delay_ms;

  int64_t uncertainty_ms = std::min(jitter_ms + arq_ms * 3 / 4, kMaxUncertaintyMs);
  auto excess_ms = static_cast<int64_t>(buffered_ms - 0.8 * uncertainty_ms);
  double factor = gentle_factor(excess_ms);
  const char* rule = "[mse = cur_mse + arq_delay_ * 0.75][diff = data_delay_ - 0.8 * mse]";
  if (os_type_ == kReserveKeepingOsType) {
    uncertainty_ms = std::min(jitter_ms + arq_ms, kMaxUncertaintyMs);
    excess_ms = static_cast<int64_t>(buffered_ms - 1.5 * uncertainty_ms);
    if (uncertainty_ms <= kSmallUncertaintyMs) factor = abrupt_factor(excess_ms);
    rule = "[mse = cur_mse + arq_delay_][diff = data_delay_ - 1.5 * mse]";
  }

  if (now_ms - stream_.last_log_ms > 1000 &&
      (jitter_ms > kCalmJitterMs || arq_ms > kSmallUncertaintyMs)) {
    stream_.last_log_ms = now_ms;
    ELOG(kDebug,
         "[VideoJB][uid %" PRIu64 "]net_jitter_delay %" PRId64 " data_delay %" PRId64
         " arq_delay %" PRId64 " diff %" PRId64 " factor %f detail:%s",
         uid_, jitter_ms, buffered_ms, arq_ms, excess_ms, factor, rule);
  }
  ELOG(kTrace,
       "[Jitter]mse %" PRId64 " data_delay %" PRId64 " arq_delay %" PRId64 " diff %" PRId64
       " factor %f",
       jitter_ms, buffered_ms, arq_ms, excess_ms, factor);
  return factor;
}

void VideoJitter::on_output_held(int64_t interval_ms) {
  if (last_promise_) last_promise_->interval_ms = interval_ms;
}

int64_t VideoJitter::make_up_for_lateness(int64_t interval_ms, int64_t now_ms) {
  if (last_promise_) {
    interval_ms -= std::max<int64_t>(0, now_ms - last_promise_->at_ms - last_promise_->interval_ms);
  }
  last_promise_ = Output{now_ms, std::max(interval_ms, kMinRenderIntervalMs)};
  return last_promise_->interval_ms;
}

}  // namespace plax
