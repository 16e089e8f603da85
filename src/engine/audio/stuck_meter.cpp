/*
 * Samples the concealment count as packets arrive, more than 120 ms apart, and adds up
 * neighbouring samples that show concealment into a run. A sample without any, or with no audible
 * packet before it, ends the run. take_report gives the longest run and starts over; when packets
 * have stopped coming, it goes by the time since the last sample instead.
 */
#include "engine/audio/stuck_meter.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kSampleIntervalMs = 120;
constexpr int kLongFrameMs = 60;
constexpr int64_t kMaxStuckMs = 2000;
// A member who has sent nothing for longer is muted or gone, not stuck.
constexpr int64_t kMaxSilenceMs = 6000;
constexpr int64_t kSettlingMs = 4000;

}  // namespace

void StuckMeter::on_packet(int level, int frame_ms, uint32_t expand_frames, int64_t now_ms) {
  frame_ms_ = frame_ms;
  if (!first_packet_ms_) first_packet_ms_ = sampled_ms_ = now_ms;
  if (now_ms - sampled_ms_ > kSampleIntervalMs) {
    extend_run(std::exchange(audible_, false) ? concealed_since_sample_ms(expand_frames) : 0);
    sampled_expand_frames_ = expand_frames;
    sampled_ms_ = now_ms;
  }
  // Set after the sampling above, so this packet's level counts towards the next sample.
  audible_ |= level > 0;
}

int StuckMeter::take_report(uint32_t expand_frames, int64_t now_ms) {
  if (!first_packet_ms_) return 0;
  extend_run(concealed_since_sample_ms(expand_frames));
  int64_t stuck_ms = std::exchange(longest_run_ms_, 0);
  run_ms_ = 0;
  const int threshold_ms = frame_ms_ < kLongFrameMs ? thresholds_.audio_stuck_20ms_thd
                                                    : thresholds_.audio_stuck_60ms_thd;
  if (stuck_ms < threshold_ms) stuck_ms = 0;

  const int64_t silence_ms = now_ms - sampled_ms_;
  if (silence_ms > kMaxSilenceMs) return 0;
  // With no packets for 3000 ms the report is 2000, even if no concealment was counted.
  if (silence_ms >= kMaxStuckMs) {
    ELOG_SINK(kInfo, "audio stuck statistic time:%" PRId64 " more than 2000ms, uid:%" PRIu64,
              silence_ms, uid_);
    stuck_ms = kMaxStuckMs;
  }
  if (stuck_ms == 0 || now_ms - *first_packet_ms_ < kSettlingMs) return 0;

  stuck_ms = std::min(stuck_ms, kMaxStuckMs);
  ELOG_SINK(kInfo, "audio stuck report stuck_time:%" PRId64 ", uid:%" PRIu64, stuck_ms, uid_);
  ELOG_SINK(kDebug, "[myneteq]operation = 9");
  return static_cast<int>(stuck_ms);
}

// The count falls when the jitter buffer is replaced or the frames get longer.
int64_t StuckMeter::concealed_since_sample_ms(uint32_t expand_frames) const {
  // At 20 ms, going from 12 to 15 frames gives 60 ms, and from 15 to 3 gives 0. The 64-bit
  // subtraction keeps a fall from wrapping round.
  return std::max<int64_t>(int64_t{expand_frames} - sampled_expand_frames_, 0) * frame_ms_;
}

void StuckMeter::extend_run(int64_t concealed_ms) {
  // Samples of 60, 40, 0 and 80 ms leave the longest run at 100.
  run_ms_ = concealed_ms > 0 ? run_ms_ + concealed_ms : 0;
  longest_run_ms_ = std::max(longest_run_ms_, run_ms_);
}

}  // namespace plax
