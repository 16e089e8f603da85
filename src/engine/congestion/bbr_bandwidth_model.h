#pragma once

#include <cstdint>

#include "engine/congestion/windowed_filter.h"

namespace plax {

// What BbrSender knows of the path's bandwidth. Guarded by its owner's lock.
//
// The best rate of the last ten rounds is slow to notice a narrower path. So a second filter
// moves on only when the window is full, which is when a low rate is the path's doing and not the
// sender's; five such samples bring the estimate down.
class BbrBandwidthModel {
 public:
  uint32_t estimate_bps() const;
  uint32_t ceiling_bps() const { return ceiling_bps_; }
  void set_ceiling(uint32_t bps) { ceiling_bps_ = bps; }

  // The rate at which bytes are taken to leave the network between two feedbacks.
  uint32_t drain_rate_bps() const { return drain_rate_bps_; }
  bool saturated_recently(int64_t now_ms) const;

  void add_round_sample(uint32_t delivery_bps, int64_t round) {
    by_round_.Update(delivery_bps, round);
  }
  void raise_drain_rate(uint32_t delivery_bps);
  void add_saturation_sample(uint32_t delivery_bps, bool window_full, int64_t now_ms);
  // The window filled between two feedbacks: the last rate counts as a saturated one, unless the
  // last feedback has been counted already.
  void on_window_filled(int64_t now_ms);

 private:
  void record_saturation(int64_t now_ms);

  uint32_t ceiling_bps_ = 10'000'000;
  WindowedFilterRealMax by_round_{10};
  WindowedFilterRealMax by_saturation_{5};
  int64_t saturations_ = 0;
  int64_t last_saturation_ms_ = 0;
  bool feedback_counted_ = true;
  uint32_t last_delivery_bps_ = 0;
  uint32_t drain_rate_bps_ = 0;
};

}  // namespace plax
