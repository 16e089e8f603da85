/*
 * Estimates how much playout delay a stream's jitter calls for, from the extra delay and the size
 * of its frames. A Kalman filter, Channel, splits each delay into a part that grows with the
 * change in frame size and a constant offset; what it cannot explain feeds a running noise
 * variance. estimate_ms combines both, and jitter_ms adds allowances for scheduling and
 * retransmission and scales the sum by frame rate. update must see frames in order, since each is
 * measured against the one before.
 */
#include "engine/video/jitter_estimator.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace PLAX {
namespace {

constexpr double kSizeMemory = 0.97;
constexpr double kPeakDecay = 0.9999;
constexpr int kSizeStartUpFrames = 5;

constexpr double kMinSlope = 1e-6;
constexpr double kSlopeProcessNoise = 2.5e-10;
constexpr double kOffsetProcessNoise = 1e-10;

constexpr double kDelayLimitDeviations = 3.5;
constexpr double kDelayOutlierDeviations = 15;
constexpr double kSizeOutlierDeviations = 3;
constexpr double kNoiseDeviations = 2.33;
constexpr double kNoiseOffsetMs = 30;
constexpr int kMaxNoiseWeight = 400;

constexpr int kStartUpSamples = 30;
constexpr size_t kFrameRateWindow = 30;
constexpr double kReferenceFps = 30;
constexpr double kMaxFps = 200;
// Below these rates the gap between frames hides the jitter, wholly and then in part.
constexpr double kNoJitterFps = 5;
constexpr double kFullJitterFps = 10;

constexpr double kMaxEstimateMs = 10'000;
constexpr double kSchedulingJitterMs = 10;
constexpr int kNackLimit = 3;
constexpr int64_t kNackMemoryUs = 60'000'000;

}  // namespace

void VCMJitterEstimator::FrameSizes::add(double bytes) {
  if (count < kSizeStartUpFrames) start_up_total += bytes;
  // The first five sizes are summed, and the sixth call replaces the mean once with their average.
  // count then stops at 6, so this never runs again.
  if (count == kSizeStartUpFrames) mean = start_up_total / kSizeStartUpFrames;
  if (count <= kSizeStartUpFrames) ++count;

  // Key frames stay out of the mean, but widen the variance.
  const double new_mean = std::lerp(bytes, mean, kSizeMemory);
  // With a mean of 1000 and a variance of 10000 the limit is 1200 bytes: a frame of 1100 moves the
  // mean to 1003, and one of 5000 leaves it alone.
  if (bytes < mean + 2 * std::sqrt(variance)) mean = new_mean;
  variance = std::max(1.0, std::lerp(std::pow(bytes - new_mean, 2), variance, kSizeMemory));
  peak = std::max(kPeakDecay * peak, bytes);
}

void VCMJitterEstimator::Channel::update(double delay_ms, double size_change,
                                         double measurement_noise) {
  covariance[0][0] += kSlopeProcessNoise;
  covariance[1][1] += kOffsetProcessNoise;

  // The measurement vector is (size_change, 1).
  const std::array spread{covariance[0][0] * size_change + covariance[0][1],
                          covariance[1][0] * size_change + covariance[1][1]};
  const double innovation_variance = size_change * spread[0] + spread[1] + measurement_noise;
  // Dividing by a value this close to zero would blow up the gain, so slope and offset stay as
  // they are.
  if (std::abs(innovation_variance) < 1e-9) return;
  const std::array gain{spread[0] / innovation_variance, spread[1] / innovation_variance};

  const double residual_ms = delay_ms - predict_ms(size_change);
  // The floor keeps the slope positive, so a larger frame is never predicted to arrive sooner.
  slope = std::max(kMinSlope, slope + gain[0] * residual_ms);
  offset += gain[1] * residual_ms;

  for (const int column : {0, 1}) {
    // Both entries of the column must be read before either is changed, as the same product is
    // used for both rows.
    const double seen = size_change * covariance[0][column] + covariance[1][column];
    for (const int row : {0, 1}) covariance[row][column] -= gain[row] * seen;
  }
}

void VCMJitterEstimator::update(int64_t delay_ms, size_t frame_bytes, int64_t now_us) {
  // Leaving out empty frames also keeps the peak above zero for the division below.
  if (frame_bytes == 0) return;
  const auto bytes = static_cast<double>(frame_bytes);
  sizes_.add(bytes);
  const auto previous_bytes = std::exchange(previous_bytes_, bytes);
  if (!previous_bytes) return;
  const double size_change = bytes - *previous_bytes;

  const double noise_ms = std::sqrt(noise_variance_);
  const double limit_ms = std::round(kDelayLimitDeviations * noise_ms);
  // With a noise of 2 ms the limit is 7, so a delay of 12 ms enters as 7.
  const double bounded_delay_ms = std::clamp(static_cast<double>(delay_ms), -limit_ms, limit_ms);
  const double deviation_ms = bounded_delay_ms - channel_.predict_ms(size_change);
  const double outlier_ms = kDelayOutlierDeviations * noise_ms;
  const bool large_frame =
      bytes > sizes_.mean + kSizeOutlierDeviations * std::sqrt(sizes_.variance);

  // With a noise of 2 ms, a deviation of 40 counts as 30 in the noise and never reaches the
  // filter. A large frame is exempt, because its size can account for the delay.
  if (std::abs(deviation_ms) >= outlier_ms && !large_frame) {
    update_noise(std::copysign(outlier_ms, deviation_ms), now_us);
  } else {
    update_noise(deviation_ms, now_us);
    // A small frame right behind a large one was queued behind it, and says nothing of the link.
    if (size_change > -0.25 * sizes_.peak) {
      // The smaller the change in size, the less it tells about the slope.
      const double distrust = 300 * std::exp(-std::abs(size_change) / sizes_.peak) + 1;
      // More measurement noise means a smaller gain. The factor is 301 for frames of equal size
      // and about 111 when the change equals the peak.
      channel_.update(bounded_delay_ms, size_change, distrust * std::sqrt(noise_variance_));
    }
  }

  if (start_up_samples_ < kStartUpSamples) {
    ++start_up_samples_;
  } else {
    // After 30 samples this is kept as a lower bound for jitter_ms.
    settled_estimate_ms_ = estimate_ms();
  }
}

void VCMJitterEstimator::update_noise(double deviation_ms, int64_t now_us) {
  if (last_update_us_) update_intervals_us_.push_back(now_us - *last_update_us_);
  if (update_intervals_us_.size() > kFrameRateWindow) update_intervals_us_.pop_front();
  last_update_us_ = now_us;

  // The weight sets how much of the old value stays: at its limit of 400 that is 0.9975 per frame.
  double memory = (noise_weight_ - 1.0) / noise_weight_;
  noise_weight_ = std::min(noise_weight_ + 1, kMaxNoiseWeight);
  // Forget at the same speed in time whatever the frame rate, once that rate can be trusted.
  if (const double fps = frames_per_second(); fps > 0) {
    const double trust = std::min(1.0, static_cast<double>(noise_weight_) / kStartUpSamples);
    // At 15 fps and full trust the exponent is 2, so one frame forgets as much as two do at 30
    // fps.
    memory = std::pow(memory, std::lerp(1.0, kReferenceFps / fps, trust));
  }
  // The variance is measured from the old mean, so it has to be updated before the mean.
  noise_variance_ =
      std::max(1.0, std::lerp(std::pow(deviation_ms - noise_mean_, 2), noise_variance_, memory));
  noise_mean_ = std::lerp(deviation_ms, noise_mean_, memory);
}

// 0 while unknown.
double VCMJitterEstimator::frames_per_second() const {
  const double total_us =
      std::accumulate(update_intervals_us_.begin(), update_intervals_us_.end(), 0.0);
  return total_us > 0 ? std::min(kMaxFps, 1e6 * update_intervals_us_.size() / total_us) : 0;
}

double VCMJitterEstimator::estimate_ms() {
  const double noise_ms =
      std::max(1.0, kNoiseDeviations * std::sqrt(noise_variance_) - kNoiseOffsetMs);
  // The first term is the extra time the largest frame takes over an average one. With a slope of
  // 0.001, a peak of 21000, a mean of 1000 and a variance of 400, the result is 20 + 16.6 = 36.6
  // ms.
  const double estimate = channel_.slope * (sizes_.peak - sizes_.mean) + noise_ms;
  // An estimate below 1 ms is ignored and the previous one returned.
  if (estimate >= 1) previous_estimate_ms_ = std::min(estimate, kMaxEstimateMs);
  return previous_estimate_ms_;
}

void VCMJitterEstimator::on_retransmitted_frame(int64_t now_us) {
  nack_count_ = std::min(nack_count_ + 1, kNackLimit);
  last_nack_us_ = now_us;
}

int VCMJitterEstimator::jitter_ms(int64_t now_us) {
  double jitter = std::max(estimate_ms() + kSchedulingJitterMs, settled_estimate_ms_);
  // Retransmissions are forgotten a minute after the latest one. Until then, the third and later
  // ones add a round trip to the delay.
  if (now_us - last_nack_us_ >= kNackMemoryUs) nack_count_ = 0;
  if (nack_count_ == kNackLimit) jitter += static_cast<double>(rtt_.rtt_ms());
  if (const double fps = frames_per_second(); fps > 0) {
    // A rate of 7.5 fps halves the result, and 5 fps or less makes it 0. While the rate is unknown
    // nothing is scaled.
    jitter *= std::clamp((fps - kNoJitterFps) / (kFullJitterFps - kNoJitterFps), 0.0, 1.0);
  }
  return static_cast<int>(std::lround(std::max(0.0, jitter)));
}

}  // namespace PLAX
