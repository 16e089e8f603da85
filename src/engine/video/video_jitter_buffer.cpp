#include "engine/video/video_jitter_buffer.h"

#include <algorithm>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr size_t kCapacityFrames = 150;
constexpr size_t kLowLatencyCapacityFrames = 2;
constexpr VideoJitterStatInfo::IntervalRange kNominalInterval{40, 40};

}  // namespace

PlaxVideoJitterBuffer2::Stream::Stream(const VideoJitterConfig& config,
                                       KeyFrameRequester::Send send,
                                       const VideoJitterStatInfo::Stalls& stalls)
    : stats{.arrival_interval = kNominalInterval,
            .output_interval = kNominalInterval,
            .stalls = stalls},
      requester(config.slow_key_requests, std::move(send)),
      queue(config.uid, config.low_latency ? kLowLatencyCapacityFrames : kCapacityFrames, requester,
            stats),
      monitor(config.uid, config.stuck_threshold_ms, stats) {}

PlaxVideoJitterBuffer2::PlaxVideoJitterBuffer2(const VideoJitterConfig& config,
                                               VideoJitterCallbacks callbacks, uint32_t os_type,
                                               Clock clock)
    : config_(config),
      callbacks_(std::move(callbacks)),
      clock_(std::move(clock)),
      ssrc_(config.ssrc),
      pacer_(config.uid, os_type, callbacks_.audio) {
  restart();
}

void PlaxVideoJitterBuffer2::restart() {
  const auto send = [this](const std::string& text) {
    if (callbacks_.send_app_data) callbacks_.send_app_data(text, config_.uid);
  };
  // The stall that led to a restart must still reach the next report.
  const auto stalls = stream_ ? stream_->stats.stalls : VideoJitterStatInfo::Stalls{};
  stream_.emplace(config_, send, stalls);
  pacer_.reset();
  enabled_ = true;
}

void PlaxVideoJitterBuffer2::input_packet(ReceivedVideoFrame received) {
  const std::lock_guard lock(mutex_);
  pacer_.set_peer_protocol_version(received.peer_protocol_version);
  if (!enabled_) return;
  if (received.payload.empty()) {
    ELOG(kError, "[VideoJB]input data is null!");
    return;
  }
  const auto head = VideoFrameHead::parse(received.payload);
  if (!head) {
    ++stream_->stats.unpack_failures;
    ELOG(kError, "[VideoJB]unpack failed!");
    return;
  }
  if (head->reset_toggle != stream_->reset_toggle) {
    ELOG(kError, "[VideoJB]reset JB!");
    restart();
    stream_->reset_toggle = head->reset_toggle;
  }

  UnpackedVideoFrame frame{std::move(received), *head, clock_ms()};
  ssrc_ = frame.ssrc;
  stream_->stats.bytes_received += std::ssize(frame.payload);
  if (callbacks_.on_receive_notice) callbacks_.on_receive_notice(frame);
  pacer_.on_input_frame(frame);
  stream_->queue.insert(std::move(frame));
}

void PlaxVideoJitterBuffer2::get_frame() {
  std::unique_lock lock(mutex_);
  if (!enabled_) return;
  const int64_t time_us = clock_();
  const int64_t time_ms = time_us / 1000;
  if (stream_->requester.need_key_frame()) {
    stream_->requester.request(KeyFrameRequester::Reason::kMarked, ssrc_, time_ms);
  }
  if (!pacer_.due(time_ms)) return;

  const auto read = stream_->queue.read_frame(time_ms, !nack_enabled_);
  const UnpackedVideoFrame* frame = read ? &*read : nullptr;
  const auto mean_delay_ms = stream_->monitor.on_read(frame, time_ms);
  pacer_.on_read(frame, time_us);
  lock.unlock();

  if (mean_delay_ms && callbacks_.on_buffer_delay) callbacks_.on_buffer_delay(*mean_delay_ms);
  if (frame && callbacks_.on_frame) deliver(*frame);
}

std::optional<PlaxVideoJitterBuffer2::Work> PlaxVideoJitterBuffer2::next_work() const {
  const std::lock_guard lock(mutex_);
  const int64_t now_ms = clock_ms();
  if (!enabled_) return std::nullopt;
  std::optional<Work> work;
  if (const auto read_ms = pacer_.next_read_ms()) work = Work{*read_ms, /*paced=*/true};
  if (stream_->requester.need_key_frame()) {
    const int64_t request_ms =
        stream_->requester.next_request_ms(KeyFrameRequester::Reason::kMarked, now_ms);
    if (!work) return Work{request_ms, /*paced=*/false};
    work->due_ms = std::min(work->due_ms, request_ms);
  }
  return work;
}

void PlaxVideoJitterBuffer2::deliver(const UnpackedVideoFrame& frame) const {
  if (frame.kind == VideoFrameType::kKey) {
    ELOG(kDebug,
         "[VideoJB]recv_video_pkt_callback keyframe uid %" PRIu64 " frame_id %" PRIu64 " ssrc:%x",
         frame.uid, frame.frame_id, frame.ssrc);
  }
  if (callbacks_.on_output_notice) callbacks_.on_output_notice(frame);
  callbacks_.on_frame(frame);
}

void PlaxVideoJitterBuffer2::reset() {
  const std::lock_guard lock(mutex_);
  restart();
}

void PlaxVideoJitterBuffer2::enable(bool enabled) {
  const std::lock_guard lock(mutex_);
  if (enabled && !enabled_) restart();
  enabled_ = enabled;
}

void PlaxVideoJitterBuffer2::mark_key_frame_request() {
  const std::lock_guard lock(mutex_);
  stream_->requester.mark(clock_ms());
}

void PlaxVideoJitterBuffer2::note_key_fragment(uint64_t frame_id) {
  const std::lock_guard lock(mutex_);
  if (enabled_) stream_->queue.note_key_fragment(frame_id, clock_ms());
}

void PlaxVideoJitterBuffer2::set_nack_enabled(bool enabled) {
  const std::lock_guard lock(mutex_);
  nack_enabled_ = enabled;
}

void PlaxVideoJitterBuffer2::enable_av_sync(bool enabled) {
  const std::lock_guard lock(mutex_);
  pacer_.enable_av_sync(enabled);
  ELOG(kInfo, "[VideoJB]enable_av_sync %d", enabled);
}

void PlaxVideoJitterBuffer2::set_threshold(uint16_t frames) {
  const std::lock_guard lock(mutex_);
  stream_->queue.set_capacity(frames);
}

void PlaxVideoJitterBuffer2::set_arq_jitter_delay(int64_t delay_ms) {
  const std::lock_guard lock(mutex_);
  pacer_.set_arq_delay(delay_ms);
}

void PlaxVideoJitterBuffer2::set_rtt(int64_t rtt_ms) {
  const std::lock_guard lock(mutex_);
  pacer_.set_rtt(rtt_ms);
}

void PlaxVideoJitterBuffer2::audio_frame_size(int frame_ms) {
  const std::lock_guard lock(mutex_);
  pacer_.set_audio_frame_ms(frame_ms);
}

std::optional<uint64_t> PlaxVideoJitterBuffer2::get_newest_frame_id() const {
  const std::lock_guard lock(mutex_);
  return stream_->queue.newest_frame_id();
}

VideoJitterStatInfo PlaxVideoJitterBuffer2::stuck_report() {
  const std::lock_guard lock(mutex_);
  VideoJitterStatInfo& stats = stream_->stats;
  stats.key_frame_requests = stream_->requester.requests_sent();
  VideoJitterStatInfo report = enabled_ ? stats : VideoJitterStatInfo::filled(-1);
  report.stalls = stats.stalls;
  stats.arrival_interval = {};
  stats.output_interval = {};

  if (const auto& stalls = report.stalls; stalls.times != 0 || stalls.high_level_percent > 0) {
    ELOG(kInfo,
         "video stuck report, stuck times:%u, low level:%" PRId64 ", high level:%" PRId64
         ", uid:%" PRIu64,
         stalls.times, stalls.low_level_percent, stalls.high_level_percent, config_.uid);
  }
  return report;
}

VideoRecvStatInfo PlaxVideoJitterBuffer2::get_statistics() {
  const std::lock_guard lock(mutex_);
  return pacer_.take_sync_statistics();
}

}  // namespace plax
