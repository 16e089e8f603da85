#pragma once

#include <cstdint>

#include "engine/qos/bbr_rate_log.h"
#include "engine/qos/frame_dropper.h"
#include "engine/qos/qos_reports.h"
#include "engine/qos/qos_state.h"
#include "engine/qos/send_target.h"

namespace plax {

// Turns BbrSender's estimate into the send target, less what it takes to keep the pacer's queues
// short.
class BbrRateControl {
 public:
  BbrRateControl(QosState& state, SendTarget& target, FrameDropper& dropper)
      : state_(state), target_(target), dropper_(dropper) {}

  RateReport::Bbr update_bitrate_by_bbr(const DelayFeedbackResult& feedback);

 private:
  void adopt_estimate(const NetworkControlUpdate& update);
  uint32_t first_target(int32_t queued_ms, int32_t rtt_ms);
  void adopt_rtt_and_loss(int32_t rtt_ms);
  uint32_t adjust_by_send_buffer(uint32_t target_bps, int32_t previous_queue_ms);
  void adjust_sharp_ceiling(int32_t previous_queue_ms);
  void restore_frame_rate_floors();
  void set_audio_only_ceiling();
  uint32_t calm_audio_only_target(uint32_t target_bps, uint32_t delivery_bps) const;

  QosState& state_;
  SendTarget& target_;
  FrameDropper& dropper_;
  BbrRateLog log_;

  uint32_t best_bandwidth_bps_ = state_.rates.min_bps;  // since the queues were last long
  uint32_t previous_target_bps_ = 0;
  int32_t average_queue_ms_ = 0;
  // EncodeMode::kSharp only.
  uint32_t sharp_ceiling_kbps_ = 0;
  int queue_falls_ = 0;
};

}  // namespace plax
