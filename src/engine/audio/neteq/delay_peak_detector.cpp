/*
 * Records arrivals far later than the target allows as peaks, each with its height and the time
 * since the one before. Two recorded peaks raise the flag, and an Update later than twice the
 * longest period lowers it. IncrementCounter supplies the time between calls to Update.
 */
#include "engine/audio/neteq/delay_peak_detector.h"

#include <algorithm>

namespace plax::neteq {
namespace {

constexpr int kPeakHeightMs = 78;
constexpr int64_t kMaxPeriodMs = 10000;
constexpr size_t kMaxPeaks = 8;
constexpr size_t kPeaksToTrigger = 2;

}  // namespace

void PLAX_DelayPeakDetector::Reset() {
  peaks_.clear();
  since_peak_ms_.reset();
  peak_found_ = false;
}

void PLAX_DelayPeakDetector::SetPacketAudioLength(int length_ms) {
  if (length_ms > 0) threshold_packets_ = kPeakHeightMs / length_ms;
}

void PLAX_DelayPeakDetector::IncrementCounter(int elapsed_ms) {
  if (since_peak_ms_) *since_peak_ms_ += elapsed_ms;
}

bool PLAX_DelayPeakDetector::Update(int iat_packets, int target_packets, bool reordered) {
  // With 20 ms packets the threshold is 3, so at a target of 2 a gap of 5 counts by the second
  // test, and at a target of 4 one of 8 counts by the first.
  if (!reordered &&
      (iat_packets > target_packets + threshold_packets_ || iat_packets > 2 * target_packets))
    record_peak(iat_packets);
  peak_found_ = peaks_.size() >= kPeaksToTrigger && since_peak_ms_ <= 2 * MaxPeakPeriod();
  return peak_found_;
}

// The first peak only starts the clock. A gap above 10 s restarts it without storing a peak, and
// one above 20 s forgets everything, even the clock.
void PLAX_DelayPeakDetector::record_peak(int height_packets) {
  if (since_peak_ms_ > 2 * kMaxPeriodMs) {
    Reset();
    return;
  }
  if (since_peak_ms_ && *since_peak_ms_ <= kMaxPeriodMs) {
    peaks_.push_back({*since_peak_ms_, height_packets});
    if (peaks_.size() > kMaxPeaks) peaks_.pop_front();
  }
  since_peak_ms_ = 0;
}

int PLAX_DelayPeakDetector::MaxPeakHeight() const {
  return peaks_.empty() ? -1 : std::ranges::max(peaks_, {}, &Peak::height_packets).height_packets;
}

int64_t PLAX_DelayPeakDetector::MaxPeakPeriod() const {
  return peaks_.empty() ? -1 : std::ranges::max(peaks_, {}, &Peak::period_ms).period_ms;
}

}  // namespace plax::neteq
