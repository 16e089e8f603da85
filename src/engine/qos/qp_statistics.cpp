#include "engine/qos/qp_statistics.h"

#include "engine/protocol/media_types.h"
#include "engine/protocol/video_frame_head.h"

namespace plax {

void QpStatistics::parse_h264_qp(ByteView frame, uint32_t ssrc) {
  if (frame.size() < VideoFrameHead::kSize) return;
  std::lock_guard lock(mutex_);
  Stream& stream = streams_[ssrc];
  stream.parser.ParseBitstream(frame.subspan(VideoFrameHead::kSize));
  if (const auto qp = stream.parser.last_slice_qp()) {
    stream.for_statistics.add(*qp);
    stream.for_encoder_report.add(*qp);
  }
}

PerLayer<uint8_t> QpStatistics::take_means_for_statistics() {
  std::lock_guard lock(mutex_);
  PerLayer<uint8_t> means;
  for (auto& [ssrc, stream] : streams_) {
    if (const auto mean = stream.for_statistics.take()) {
      means[ssrc_to_stream_index(ssrc)] = saturate<uint8_t>(*mean);
    }
  }
  return means;
}

uint32_t QpStatistics::take_mean_for_encoder_report(uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  const auto stream = streams_.find(ssrc);
  if (stream == streams_.end()) return 0;
  return saturate<uint32_t>(stream->second.for_encoder_report.take().value_or(0));
}

void QpStatistics::forget_stream(uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  streams_.erase(ssrc);
}

std::set<uint32_t> QpStatistics::streams_on_record() {
  std::lock_guard lock(mutex_);
  std::set<uint32_t> ssrcs;
  for (const auto& [ssrc, stream] : streams_) ssrcs.insert(ssrc);
  return ssrcs;
}

}  // namespace plax
