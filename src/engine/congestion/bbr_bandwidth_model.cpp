/*
 * Estimates the path's bandwidth from two filters, one that ages by rounds and one that ages by
 * saturations. Samples taken while the window is not full enter the second filter without
 * advancing its clock, so a sender with little to send does not push older rates out. The
 * feedback_counted_ flag ties the calls together: it stops on_window_filled from recording a
 * feedback twice.
 */
#include "engine/congestion/bbr_bandwidth_model.h"

#include <algorithm>

namespace plax {

uint32_t BbrBandwidthModel::estimate_bps() const {
  return std::min({ceiling_bps_, by_round_.max(), by_saturation_.max()});
}

bool BbrBandwidthModel::saturated_recently(int64_t now_ms) const {
  constexpr int64_t kRecentMs = 500;
  return saturations_ > 0 && now_ms - last_saturation_ms_ < kRecentMs;
}

void BbrBandwidthModel::raise_drain_rate(uint32_t delivery_bps) {
  if (delivery_bps > drain_rate_bps_) drain_rate_bps_ = std::min(estimate_bps(), delivery_bps);
}

void BbrBandwidthModel::add_saturation_sample(uint32_t delivery_bps, bool window_full,
                                              int64_t now_ms) {
  feedback_counted_ = false;
  if (window_full) {
    drain_rate_bps_ = last_delivery_bps_ = delivery_bps;
    record_saturation(now_ms);
  } else if (delivery_bps > by_saturation_.min()) {
    last_delivery_bps_ = delivery_bps;
    by_saturation_.Update(delivery_bps, saturations_);
    feedback_counted_ = true;
  }
}

void BbrBandwidthModel::on_window_filled(int64_t now_ms) {
  if (!feedback_counted_) record_saturation(now_ms);
}

void BbrBandwidthModel::record_saturation(int64_t now_ms) {
  // Advancing the count first gives this rate a new tick, which is what ages the older samples.
  by_saturation_.Update(last_delivery_bps_, ++saturations_);
  last_saturation_ms_ = now_ms;
  feedback_counted_ = true;
}

}  // namespace plax
