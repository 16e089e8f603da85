/*
 * Estimates how long the receiver should wait for retransmitted packets, from the delays of groups
 * of packets. Samples are reduced to the largest delay per group and then per interval; update()
 * puts that into a sliding window, from which the audio or video formula makes the estimate and
 * passes it to the callback. Until a callback is set, samples are dropped and updates do nothing.
 * A mutex guards the shared state.
 */
#include "engine/recovery/arq_jitter_estimator.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int64_t kUpdateIntervalMs = 500;
constexpr size_t kAudioWindow = 20;
constexpr size_t kVideoWindow = 10;
constexpr int64_t kMaxAudioDelayMs = 250;

// Jumps up to every new peak, and sinks towards lower values.
int64_t follow_peaks(const std::deque<int64_t>& values, double decay) {
  // With a decay of 0.7, a 50 after a peak of 100 lowers the level to about 85, while a new 120 is
  // taken over at once.
  int64_t level = 0;
  for (const int64_t value : values) {
    level = value >= level ? value
                           : static_cast<int64_t>(static_cast<double>(value) * (1 - decay) +
                                                  static_cast<double>(level) * decay);
  }
  return level;
}

int64_t standard_deviation(const std::deque<int64_t>& values) {
  // `values` must not be empty; update() adds an entry before it asks for an estimate.
  const auto count = static_cast<double>(values.size());
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / count;
  double squares = 0;
  for (const int64_t value : values) {
    const double deviation = std::trunc(static_cast<double>(value) - mean);
    squares += deviation * deviation;
  }
  return static_cast<int64_t>(std::sqrt(squares / count));
}

// The more the delay varies, the longer a peak is remembered.
double video_decay(int64_t deviation_ms) {
  if (deviation_ms > 150) return 0.95;
  if (deviation_ms > 100) return 0.9;
  if (deviation_ms > 75) return 0.85;
  if (deviation_ms > 50) return 0.8;
  return 0.7;
}

}  // namespace

void ArqJitterEstimator::set_callback(DelayCallback callback, uint64_t peer_id) {
  // An empty callback is ignored, and one set earlier stays.
  if (!callback) return;
  const std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
  peer_id_ = peer_id;
}

void ArqJitterEstimator::add_sample(uint64_t group_key, int64_t delay_ms) {
  const std::lock_guard lock(mutex_);
  if (!callback_) return;
  if (group_key != group_key_) {
    if (mode_ == Mode::kVideo && group_delay_ms_ > 0) {
      ELOG_DETAIL(kTrace, "[ARQ]cur_group_nack_delay %" PRId64, group_delay_ms_);
    }
    // A group's delay counts when the next group begins, so update() doesn't see the group still
    // in progress.
    largest_group_delay_ms_ = std::max(largest_group_delay_ms_, group_delay_ms_);
    group_key_ = group_key;
    group_delay_ms_ = 0;
  }
  group_delay_ms_ = std::max(group_delay_ms_, delay_ms);
}

void ArqJitterEstimator::add_rtt(uint16_t rtt_ms) {
  const std::lock_guard lock(mutex_);
  if (rtt_ms <= smoothed_rtt_ms_) {
    smoothed_rtt_ms_ = rtt_ms;
    return;
  }
  // The RTT falls at once but rises slowly: from 50, a sample of 150 gives about 60. From 100 on
  // it is slower still, and cutting to whole milliseconds can swallow a rise: 110 after 100 leaves
  // 100.
  const double keep = smoothed_rtt_ms_ < 100 ? 0.9 : 0.98;
  smoothed_rtt_ms_ = static_cast<uint16_t>(rtt_ms * (1 - keep) + smoothed_rtt_ms_ * keep);
}

void ArqJitterEstimator::update(int64_t now_ms) {
  std::unique_lock lock(mutex_);
  if (!callback_) return;
  // The first call just starts the clock.
  if (!last_update_ms_) last_update_ms_ = now_ms;
  if (now_ms - *last_update_ms_ < kUpdateIntervalMs) return;
  last_update_ms_ = now_ms;

  // An interval in which no group ended adds a 0, which lets the estimate sink. The window spans
  // about 10 seconds for audio and 5 for video.
  window_.push_back(std::exchange(largest_group_delay_ms_, 0));
  if (window_.size() > (mode_ == Mode::kAudio ? kAudioWindow : kVideoWindow)) window_.pop_front();
  estimate_ms_ = mode_ == Mode::kAudio ? estimate_audio() : estimate_video();

  // Copied under the lock and called after its release, so the callback can use this object,
  // get_delay() for instance, without a deadlock.
  const DelayCallback callback = callback_;
  const uint64_t peer_id = peer_id_;
  const int64_t estimate_ms = estimate_ms_;
  lock.unlock();
  callback(peer_id, estimate_ms);
}

int64_t ArqJitterEstimator::get_delay() const {
  const std::lock_guard lock(mutex_);
  return estimate_ms_;
}

int64_t ArqJitterEstimator::estimate_audio() const {
  // Peaks fade very slowly here, so the other two terms bound them: a level of 300 with a smoothed
  // RTT of 60 gives 120.
  return std::min({follow_peaks(window_, 0.99), int64_t{2} * smoothed_rtt_ms_, kMaxAudioDelayMs});
}

int64_t ArqJitterEstimator::estimate_video() const {
  const int64_t estimate_ms = follow_peaks(window_, video_decay(standard_deviation(window_)));
  if (estimate_ms > 0) ELOG_DETAIL(kTrace, "[ARQ]real_delay %" PRId64, estimate_ms);
  return estimate_ms;
}

}  // namespace plax
