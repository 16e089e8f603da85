/*
 * Turns packet feedback into round-trip samples and the longer-lived delay figures built on them.
 * on_feedback comes first: it removes the time packets waited at the receiver and the extra delay
 * on the way back, then feeds the minimum filter. adopt publishes that minimum and the smoothed
 * spread, and update_floor uses the published minimum as its lower bound.
 */
#include "engine/congestion/bbr_rtt_model.h"

#include <algorithm>

namespace plax {
namespace {

// Arrival times are the peer's word, so a sample can be anything.
int32_t bounded_rtt_ms(int64_t ms) {
  return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, 1'000'000));
}

}  // namespace

RttSamples BbrRttModel::on_feedback(const DelayFeedbackResult& feedback) {
  const int64_t now_ms = feedback.time_ms;
  const PacketFeedback& last = feedback.packet_results.back();
  int32_t latest_ms = bounded_rtt_ms(now_ms - last.send_time_ms);

  RttSamples samples{latest_ms, latest_ms};
  for (const PacketFeedback& packet : feedback.packet_results) {
    // The feedback is timed by its last packet, so earlier ones waited for it. Sent at 880, held
    // for 20 and reported at 1000, a packet has a round trip of 100 ms.
    const int64_t held_ms = last.arrival_time_ms - packet.arrival_time_ms;
    const int32_t rtt_ms = bounded_rtt_ms(now_ms - packet.send_time_ms - held_ms);
    samples.smallest_ms = std::min(samples.smallest_ms, rtt_ms);
    samples.largest_ms = std::max(samples.largest_ms, rtt_ms);
  }

  const int64_t excess_ms = measure_excess_delay(now_ms, last.arrival_time_ms);
  // The excess is subtracted only while something positive remains; otherwise the latest round
  // trip counts as 1 ms, since 0 reads as unknown elsewhere.
  if (latest_ms > excess_ms) {
    excess_delay_ms_ = static_cast<int32_t>(excess_ms);
    latest_ms -= excess_delay_ms_;
    samples.largest_ms -= excess_delay_ms_;
  } else {
    excess_delay_ms_ = latest_ms;
    latest_ms = 1;
  }
  samples.smallest_ms = std::min(samples.smallest_ms, latest_ms);
  min_rtt_filter_.Update(samples.smallest_ms, now_ms);
  return samples;
}

int64_t BbrRttModel::measure_excess_delay(int64_t now_ms, int64_t last_arrival_ms) {
  // Off by the difference of the two clocks, which the baseline cancels.
  const int64_t return_delay_ms = now_ms - last_arrival_ms;
  // The first delay becomes the zero point, which keeps the clock offset out of the filter. If it
  // was 5040, a delay of 5070 is a growth of 30; over a baseline of -10 the excess is 40.
  if (!first_return_delay_ms_) {
    first_return_delay_ms_ = return_delay_ms;
    return 0;
  }
  const int64_t growth_ms = return_delay_ms - *first_return_delay_ms_;
  return_delay_baseline_.Update(growth_ms, now_ms);
  return growth_ms - return_delay_baseline_.best();
}

void BbrRttModel::adopt(const RttSamples& samples) {
  const int32_t spread_ms = samples.largest_ms - samples.smallest_ms;
  // The first spread is taken whole, as -1 marks none yet. After that, a spread of 50 moves 10 to
  // 4 + 9.2, cut to 13.
  spread_ms_ =
      spread_ms_ < 0 ? spread_ms : static_cast<int32_t>(0.08 * spread_ms + 0.92 * spread_ms_);
  min_rtt_ms_ = static_cast<int32_t>(min_rtt_filter_.best());
}

void BbrRttModel::mark_full(int64_t last_sent_sequence) {
  // An earlier mark stays until update_floor consumes it; moving it with every packet sent would
  // keep it ahead of the acknowledgements.
  if (full_marker_ == 0) full_marker_ = last_sent_sequence;
}

void BbrRttModel::mark_drained(int64_t last_sent_sequence) {
  if (drained_marker_ == 0) drained_marker_ = last_sent_sequence;
}

void BbrRttModel::update_floor(const RttSamples& samples, int64_t last_acked_sequence) {
  if (floor_ms_ == 0) floor_ms_ = samples.smallest_ms;
  int32_t candidate_ms = floor_ms_;
  if (samples.smallest_ms < floor_ms_) {
    candidate_ms = samples.smallest_ms;
  } else {
    peak_ms_ = std::max(peak_ms_, samples.largest_ms);
  }
  if (drained_marker_ != 0 && last_acked_sequence > drained_marker_) {
    // Takes the swing between peak and smallest off the smallest: 60 with a peak of 90 gives 30.
    // This must precede the full marker's step, which overwrites the peak.
    candidate_ms = std::max(2 * samples.smallest_ms - peak_ms_, 0);
    drained_marker_ = 0;
  }
  if (full_marker_ != 0 && last_acked_sequence > full_marker_) {
    // The only place where the peak can fall, so an old extreme does not last for good.
    peak_ms_ = samples.largest_ms;
    full_marker_ = 0;
  }
  floor_ms_ = std::max(candidate_ms, min_rtt_or_default_ms());
}

}  // namespace plax
