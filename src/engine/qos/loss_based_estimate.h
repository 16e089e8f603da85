#pragma once

#include <cstdint>
#include <optional>

#include "engine/qos/send_rates.h"
#include "engine/qos/sliding_minimum.h"

namespace plax {

// A second, slower bound on the rate under Gcc, which only loss moves: up by 8 % a second while
// there is next to none, down by half the loss above 10 %. Below 500 kbit/s loss is taken to be
// random and never lowers it.
class LossBasedEstimate {
 public:
  void start_at(uint32_t kbps) { kbps_ = kbps; }
  // The new bound in kbit/s. Nothing while the estimate is only catching up with the delay-based
  // one at the start of a call.
  std::optional<uint32_t> update_loss_based_bitrate(uint32_t loss_percent, int64_t rtt_ms,
                                                    int64_t now_ms, const SendRates& rates);

 private:
  uint32_t kbps_ = 0;
  std::optional<int64_t> first_report_ms_;
  int64_t last_decrease_ms_ = 0;
  int64_t rtt_ms_ = 0;
  SlidingMinimum last_second_{999};
};

}  // namespace plax
