/*
 * Turns the gaps between packet arrivals into a target buffer level. UpdateCounters advances the
 * clock, and Update reads it at each arrival, expresses the gap in packets and adds it to a
 * histogram. The target is a high quantile of that histogram, raised when the peak detector
 * reports recurring spikes, then fitted to the delay bounds and the capacity. Until
 * SetPacketAudioLength has given a length, bounds in milliseconds cannot be turned into packets
 * and have no effect.
 */
#include "engine/audio/neteq/delay_manager.h"

#include <algorithm>

#include "engine/audio/neteq/packet.h"

namespace plax::neteq {
namespace {

// The share of packets that may come too late: 1/20, or 1/2000 when streaming.
constexpr int32_t kLateProbabilityQ30 = 53687091;
constexpr int32_t kStreamingLateProbabilityQ30 = 536871;
// A gap this long is a pause or an outage, not jitter.
constexpr int64_t kMaxMeasuredGapMs = 1000;
constexpr int kLoggedIatPackets = 5;
constexpr int kBacklogLeakQ8 = 2;
constexpr int64_t kBacklogMemoryMs = 600000;
constexpr int kMinLimitWindowMs = 20;

}  // namespace

// Each arrival leaks 2/256 of a packet: one that is a whole packet late takes an empty backlog to
// 254. After ten minutes without a new maximum, the maximum sinks at the same rate until the
// current value exceeds it.
void PLAX_DelayManager::Backlog::add(int lateness_q8) {
  current_q8 = std::clamp(current_q8 + lateness_q8 - kBacklogLeakQ8, 0, INT32_MAX / 2);
  if (current_q8 > maximum_q8) {
    maximum_q8 = current_q8;
    since_maximum_ms = 0;
  } else if (since_maximum_ms > kBacklogMemoryMs) {
    maximum_q8 -= kBacklogLeakQ8;
  }
}

void PLAX_DelayManager::Update(uint16_t sequence_number, uint32_t timestamp, int rate_hz) {
  const Arrival arrival{sequence_number, timestamp};
  if (last_ && since_arrival_ms_ < kMaxMeasuredGapMs) {
    if (const int64_t length_ms = packet_length_ms(arrival, rate_hz); length_ms > 0)
      measure(sequence_number, length_ms);
  }
  last_ = arrival;
  since_arrival_ms_ = 0;
}

int64_t PLAX_DelayManager::packet_length_ms(Arrival arrival, int rate_hz) const {
  // A reordered packet gives no usable difference, so the known length stands in; while that is 0,
  // Update skips the measurement.
  if (!is_newer(arrival.timestamp, last_->timestamp) ||
      !is_newer(arrival.sequence_number, last_->sequence_number))
    return packet_ms_;
  // Lost packets are divided out: sequence numbers 10 and 12 with timestamps 320 apart at 8000 Hz
  // give 160 samples, or 20 ms. The cast keeps the difference right when the sequence number
  // wraps.
  const uint32_t samples = (arrival.timestamp - last_->timestamp) /
                           static_cast<uint16_t>(arrival.sequence_number - last_->sequence_number);
  return int64_t{1000} * samples / rate_hz;
}

// With 20 ms packets, a 60 ms wait and an advance of 3 give 3 - 2 = 1, which is on time. A packet
// one behind its predecessor that comes at once gives 0 + 2 = 2.
void PLAX_DelayManager::measure(uint16_t sequence_number, int64_t length_ms) {
  const int advance = static_cast<int16_t>(sequence_number - last_->sequence_number);
  if (streaming_)
    backlog_.add(static_cast<int>(since_arrival_ms_ * 256 / length_ms) - advance * 256);

  // Lost packets explain part of the wait; an overtaken packet is later than it looks.
  const int iat = std::max(static_cast<int>(since_arrival_ms_ / length_ms) - (advance - 1), 0);
  const bool reordered = advance <= 0;
  if (advance != 1 && iat >= kLoggedIatPackets) {
    JITTER_LOG(kDebug, "[myneteq]update_iat%s = %d,%d,iat_packets=%d", reordered ? "++" : "--",
               sequence_number, last_->sequence_number, iat);
  }

  const int bin = std::min(iat, IatHistogram::kMaxIat);
  histogram_.add(bin);
  target_q8_ = CalculateTargetLevel(bin, reordered);
  apply_bounds();
}

int PLAX_DelayManager::CalculateTargetLevel(int iat_packets, bool reordered) {
  base_target_packets_ =
      histogram_.upper_quantile(streaming_ ? kStreamingLateProbabilityQ30 : kLateProbabilityQ30);
  const bool peaks = peak_detector_.Update(iat_packets, base_target_packets_, reordered);
  const int target = std::max(base_target_packets_, peaks ? peak_detector_.MaxPeakHeight() : 0);
  log_.record_arrival(iat_packets, peaks ? target : 0);
  return target << 8;
}

// The order sets the priority: the least required delay is taken before the minimum and maximum,
// the maximum overrides the minimum, and the capacity overrides both, down to one packet. The
// target must be freshly calculated, or the extra delay would be added again.
void PLAX_DelayManager::apply_bounds() {
  if (streaming_) target_q8_ = std::max(target_q8_, backlog_.maximum_q8);
  const auto level_q8 = [&](int delay_ms) { return delay_ms * 256 / packet_ms_; };
  if (packet_ms_ > 0) target_q8_ += level_q8(extra_delay_ms_);
  least_required_delay_ms_ = static_cast<int>((int64_t{target_q8_} * packet_ms_) >> 8);
  if (packet_ms_ > 0) {
    target_q8_ = std::max(target_q8_, level_q8(minimum_delay_ms_));
    if (maximum_delay_ms_ > 0) target_q8_ = std::min(target_q8_, level_q8(maximum_delay_ms_));
  }
  // A quarter of the capacity stays free for bursts.
  target_q8_ = std::max(std::min(target_q8_, max_packets_ * 192), 256);
}

void PLAX_DelayManager::UpdateCounters(int elapsed_ms) {
  since_arrival_ms_ += elapsed_ms;
  backlog_.since_maximum_ms += elapsed_ms;
  peak_detector_.IncrementCounter(elapsed_ms);
}

void PLAX_DelayManager::Reset() {
  histogram_ = {};
  peak_detector_.Reset();
  streaming_ = false;
  backlog_ = {};
  since_arrival_ms_ = 0;
  skip_next_arrival_ = true;
  packet_ms_ = 0;
  base_target_packets_ = kInitialTargetPackets;
  target_q8_ = kInitialTargetPackets << 8;
}

void PLAX_DelayManager::SetPacketAudioLength(int length_ms) {
  if (length_ms < 1) return;
  packet_ms_ = length_ms;
  peak_detector_.SetPacketAudioLength(length_ms);
  since_arrival_ms_ = 0;
  skip_next_arrival_ = true;
}

bool PLAX_DelayManager::skip_arrival() {
  if (!skip_next_arrival_) return false;
  skip_next_arrival_ = false;
  since_arrival_ms_ = 0;
  return true;
}

bool PLAX_DelayManager::SetMinimumDelay(int delay_ms) {
  if (maximum_delay_ms_ > 0 && delay_ms > maximum_delay_ms_) return false;
  // For 50 packets of 20 ms the highest minimum is 750 ms. An accepted value reaches the target
  // only at the next measured arrival.
  if (packet_ms_ > 0 && delay_ms > max_packets_ * packet_ms_ * 3 / 4) return false;
  minimum_delay_ms_ = delay_ms;
  return true;
}

bool PLAX_DelayManager::SetMaximumDelay(int delay_ms) {
  if (delay_ms != 0 && (delay_ms < minimum_delay_ms_ || delay_ms < packet_ms_)) return false;
  maximum_delay_ms_ = delay_ms;
  return true;
}

void PLAX_DelayManager::SetMinimumPacketBuffer(int packets) {
  if (packets <= 0 || packet_ms_ <= 0 || packets - 1 > max_packets_ * 3 / 4) return;
  const int extra_ms = packet_ms_ * (packets - 1);
  if (maximum_delay_ms_ == 0 || extra_ms <= maximum_delay_ms_) extra_delay_ms_ = extra_ms;
}

// Keeps the limits about 20 ms apart or more. With 10 ms packets and a target of 1024, low is 768
// and the window 512, so high becomes 1280 rather than 1024.
PLAX_DelayManager::Limits PLAX_DelayManager::BufferLimits() const {
  const int window_q8 = packet_ms_ > 0 ? kMinLimitWindowMs * 256 / packet_ms_ : INT16_MAX;
  const int low_q8 = target_q8_ * 3 / 4;
  return {low_q8, std::max(target_q8_, low_q8 + window_q8)};
}

}  // namespace plax::neteq
