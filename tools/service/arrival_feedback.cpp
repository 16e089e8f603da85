/*
 * Collects the arrival times of numbered packets and turns them into feedback reports. record
 * files each arrival under its distance from the base number; take_report empties the map and
 * moves the base just past the highest number reported, so that a straggler from before it gets a
 * negative distance and is dropped.
 */
#include "service/arrival_feedback.h"

#include <cstdlib>

#include "engine/congestion/delay_feedback.h"

namespace plax::service {
namespace {

// A number further off than this means that the sender has started counting anew.
constexpr int kMaxSeqDistance = 4096;

}  // namespace

void ArrivalFeedback::record(uint16_t transport_seq, int64_t arrival_us) {
  // The cast to 16 bits carries the distance across the wrap: with base 65534, number 1 gives 3.
  int distance = static_cast<int16_t>(transport_seq - base_seq_.value_or(transport_seq));
  if (!base_seq_ || std::abs(distance) > kMaxSeqDistance) {
    base_seq_ = transport_seq;
    arrivals_us_.clear();
    distance = 0;
  }
  // A duplicate keeps the time of its first arrival.
  if (distance >= 0) arrivals_us_.try_emplace(distance, arrival_us);
}

std::optional<TransportWideDeltaFB> ArrivalFeedback::take_report() {
  if (arrivals_us_.empty()) return std::nullopt;
  const int64_t first_arrival_us = arrivals_us_.begin()->second;
  PLAX_delayFeedback feedback;
  feedback.SetBase(*base_seq_, first_arrival_us);
  for (const auto& [distance, arrival_us] : arrivals_us_) {
    feedback.AddReceivedPacket(static_cast<uint16_t>(*base_seq_ + distance), arrival_us);
  }
  *base_seq_ += static_cast<uint16_t>(arrivals_us_.rbegin()->first + 1);
  arrivals_us_.clear();

  TransportWideDeltaFB report;
  report.feedback_seq = report_count_++;
  report.base_time = PLAX_delayFeedback::ToBaseTime(first_arrival_us);
  report.payload = feedback.Build();
  return report;
}

}  // namespace plax::service
