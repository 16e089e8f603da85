#pragma once

#include <cstdint>
#include <optional>

#include "engine/qos/averages.h"
#include "engine/qos/call_conditions.h"

namespace plax {

// The smoothed losses, in percent, from which video redundancy is chosen.
struct LossFigures {
  float cur_lr = 0;        // the latest measurement
  float avg_loss = -1;     // what retransmission leaves for FEC to repair; -1 before the first
  float avg_mid_loss = 0;  // before any repair, over some seconds; 0 without retransmission
};

struct UpstreamLossRates {
  uint32_t video_percent = 0;
  uint32_t audio_percent = 0;
};

// Follows the loss on the way from us to our receivers. In a meeting that includes the leg behind
// the relay.
class UpstreamLoss {
 public:
  explicit UpstreamLoss(const CallConditions& call) : call_(call) {}

  void set_current(float percent) { figures_.cur_lr = percent; }
  // The same, and the value also enters the next `calc_upstream_loss_rate`.
  void sample_current_loss(float percent);
  // The relay's report on the legs behind it. With `after_arq` the relay repairs those legs itself;
  // otherwise it passes the requests for repair on to us, and each request from behind it takes up
  // to `request_extra_ms` longer than our own round trip.
  void set_meeting_downstream(float percent, bool after_arq, uint16_t request_extra_ms = 0);

  // The path is worse than the averages say, so they should not wait for their period.
  bool exceeds_average() const { return end_to_end() > figures_.avg_mid_loss; }
  // `full` is for the periodic call, which alone moves `avg_mid_loss` and alone lowers `avg_loss`.
  // `rtt_ms` is positive.
  void update_remain_loss(bool full, int32_t rtt_ms, bool low_bandwidth);
  // Means since the last call.
  UpstreamLossRates calc_upstream_loss_rate();

  const LossFigures& figures() const { return figures_; }
  float meeting_downstream() const { return downstream_; }
  uint32_t last_audio_percent() const { return last_audio_percent_; }

 private:
  float end_to_end() const { return figures_.cur_lr + (call_.meeting_mode ? downstream_ : 0); }
  static float left_by_retransmission(float loss_percent, int32_t loop_ms, bool low_bandwidth);

  const CallConditions& call_;
  LossFigures figures_;
  float downstream_ = 0;
  float downstream_after_arq_ = 0;
  // Set while the relay passes repair on: what a request and its answer take beyond our round trip.
  std::optional<int32_t> relayed_repair_extra_ms_;
  PeriodMean period_;
  uint32_t last_audio_percent_ = 0;
};

}  // namespace plax
