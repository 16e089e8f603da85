/*
 * Counts the decoded and delivered frames of one member's video and turns them, with the jitter
 * buffer's figures, into periodic samples and totals. CountDecoded and CountDelivery feed the
 * counters; TakeSample reports the change since the last sample, and TakeTotals adds its counts to
 * the caller's sums and starts them over. The two share `received_`, which TakeSample stores and
 * TakeTotals reads and clears, so their order affects the figures.
 */
#include "sdk/call/video_receive_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/sdk_log.h"

namespace plax {
namespace {

constexpr int kEmptyPeriodsLogged = 5;

}  // namespace

// Returns true when the shown size changes. TakeTotals and TakeSample can reset the size to 0 x 0,
// after which the same size is reported as new again.
bool VideoReceiveStats::CountDecoded(int shown_width, int shown_height) {
  ++decoded_;
  ++decoded_in_period_;
  if (shown_width == shown_width_ && shown_height == shown_height_) return false;
  shown_width_ = shown_width;
  shown_height_ = shown_height;
  return true;
}

void VideoReceiveStats::CountDelivery(int64_t now_ms, int freeze_threshold_ms) {
  if (last_delivery_ms_ != 0 && freeze_threshold_ms != 0) {
    const int64_t gap = std::llabs(now_ms - last_delivery_ms_);
    // The whole gap counts, not just the excess: with a threshold of 200, a gap of 350 ms adds 350
    // and one of 200 adds nothing.
    if (gap > freeze_threshold_ms) freeze_ms_ += gap;
  }
  last_delivery_ms_ = now_ms;
}

void VideoReceiveStats::TakeTotals(const VideoJitterStatInfo& jitter, VideoReceiveTotals& totals) {
  const int64_t own = received_;
  const int64_t received = jitter.frames_inserted;
  totals.received += received;
  totals.output += jitter.frames_output;
  totals.cleared += jitter.frames_dropped;
  totals.key_frame_requests += jitter.key_frame_requests;
  totals.own_count += own;
  totals.decoded += decoded_;
  LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
      .Printf("%s uid:%llu, pkt %lld, rec %lld, out %lld, clear %lld, call idr %lld, dec %lld",
              "[Video][IO]video rec info!", static_cast<unsigned long long>(uid_),
              static_cast<long long>(own), static_cast<long long>(received),
              static_cast<long long>(jitter.frames_output),
              static_cast<long long>(jitter.frames_dropped),
              static_cast<long long>(jitter.key_frame_requests), static_cast<long long>(decoded_));
  received_ = 0;
  decoded_ = 0;
  shown_width_ = 0;
  shown_height_ = 0;
}

// `sample.network_kbps` carries the caller's running byte count in and the bit rate out. When the
// result is false, `sample` is left as it was.
bool VideoReceiveStats::TakeSample(const VideoJitterStatInfo& jitter, int64_t period_ms,
                                   int64_t now_ms, int freeze_threshold_ms,
                                   VideoRecvSample& sample) {
  if (period_ms <= 0) period_ms = 1;
  const int64_t old_received = received_;
  received_ = jitter.frames_inserted;
  const uint32_t caller_bytes = static_cast<uint32_t>(sample.network_kbps);
  // While nothing is decoded and no bytes arrive, the first five periods still give samples with
  // the old size. The sixth clears the size, and later ones give none unless the inserted count
  // changes.
  if (decoded_in_period_ == 0 && caller_bytes == last_caller_bytes_) {
    if (received_ <= 0) return false;
    if (empty_periods_ < kEmptyPeriodsLogged) {
      ++empty_periods_;
      log_info("{0} uid {1}, {2} X {3}, {4}-pk:dec num {5}:{6}", "[Video][IO]decode video empty",
               uid_, shown_width_, shown_height_, empty_periods_, received_, decoded_);
    } else if (shown_width_ != 0 || shown_height_ != 0) {
      log_info("{0} uid {1}, {2} X {3}, reset, pk:dec num {4}:{5}", "[Video][IO]decode video empty",
               uid_, shown_width_, shown_height_, received_, decoded_);
      shown_width_ = 0;
      shown_height_ = 0;
    } else if (received_ == old_received) {
      return false;
    }
  }
  sample.uid = uid_;
  sample.decoded_fps = static_cast<int>(std::lround(decoded_in_period_ * 1000.0 / period_ms));
  const int64_t jitter_bytes = jitter.bytes_received;
  // Bits per millisecond equal kbit/s: 125000 bytes in 1000 ms give 1000.
  const int64_t payload_bits = (jitter_bytes - int64_t{last_jitter_bytes_}) * 8;
  sample.payload_kbps = payload_bits > 0 ? static_cast<int>(payload_bits / period_ms) : 0;
  // Unsigned arithmetic survives a wrap of the byte count: from 4294967196 to 150 is 250 bytes, or
  // 2 kbit/s over 1000 ms.
  sample.network_kbps = static_cast<int>(uint32_t(caller_bytes - last_caller_bytes_) * 8u /
                                         static_cast<uint32_t>(period_ms));
  sample.width = shown_width_;
  sample.height = shown_height_;
  sample.max_frame_interval_ms = jitter.output_interval.max_ms;
  sample.low_level_stalls = static_cast<int>(jitter.stalls.low_level_percent);
  sample.high_level_stalls = static_cast<int>(jitter.stalls.high_level_percent);
  sample.stalls = static_cast<int>(jitter.stalls.times);
  last_caller_bytes_ = caller_bytes;
  last_jitter_bytes_ = static_cast<uint32_t>(jitter_bytes);
  if (decoded_in_period_ != 0) empty_periods_ = 0;
  decoded_in_period_ = 0;

  // A freeze that still goes on is counted up to now and measured again from here.
  if (last_delivery_ms_ != 0 && freeze_threshold_ms != 0) {
    const int64_t gap = std::llabs(now_ms - last_delivery_ms_);
    if (gap > freeze_threshold_ms) {
      freeze_ms_ += gap;
      last_delivery_ms_ = now_ms;
    }
  }
  // A gap can begin before this period, so 2300 ms of freeze in a period of 2000 is reported as
  // 2000, and the rest is dropped.
  sample.freeze_ms = static_cast<int>(std::min(freeze_ms_, period_ms));
  freeze_ms_ = 0;
  return true;
}

}  // namespace plax
