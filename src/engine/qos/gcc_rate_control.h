#pragma once

#include <cstdint>

#include "engine/qos/advance_drop.h"
#include "engine/qos/padding_control.h"
#include "engine/qos/qos_reports.h"
#include "engine/qos/qos_state.h"
#include "engine/qos/queueing_delay.h"
#include "engine/qos/send_target.h"
#include "engine/qos/upstream_net_state.h"

namespace plax {

// Turns Gcc's target into the send target, and has frames skipped that would overshoot it.
class GccRateControl {
 public:
  GccRateControl(QosState& state, SendTarget& target, const UpstreamNetState& net_state)
      : state_(state), target_(target), net_state_(net_state) {}

  // Until a usable feedback has come, every feedback puts the rates back to their start.
  void on_invalid_feedback();
  RateReport::Gcc update_bitrate_by_gcc(const DelayFeedbackResult& feedback,
                                        int32_t min_net_delay_ms);
  // For every video packet that leaves while no congestion window holds the pacer back.
  void check_send_overshoot(PublishedStream& stream, size_t bytes);

 private:
  void adopt_loss();
  uint32_t overshoot_limit_kbps(const PublishedStream& stream, uint32_t allowed_bps) const;
  void log_step(uint32_t target_bps) const;

  QosState& state_;
  SendTarget& target_;
  const UpstreamNetState& net_state_;
  QueueingDelay delay_;
  AdvanceDrop drop_{state_, delay_};
  PaddingControl padding_{state_, delay_};
};

}  // namespace plax
