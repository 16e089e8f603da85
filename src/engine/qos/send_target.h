#pragma once

#include <cstdint>

#include "engine/qos/loss_based_estimate.h"
#include "engine/qos/pacing_rules.h"
#include "engine/qos/qos_state.h"
#include "engine/qos/stream_allocator.h"

namespace plax {

// The last stage of rate control: makes a target the rate of the pacer and of the encoders, and
// keeps the bounds within which the controller may move.
class SendTarget {
 public:
  SendTarget(QosState& state, StreamAllocator& allocator) : state_(state), allocator_(allocator) {}

  void start_pacing(bool force);
  void stop_pacing();
  // Starts or stops pacing as the rule of the event says, after the conditions took it in.
  void follow_pacing_rule(PacingEvent event);

  // Fits the ceiling and the starting rate to the published streams.
  void update_simulcast_total_bitrate();
  void update_voip_mode_bwe_range();
  void set_video_rate_threshold(int32_t max_kbps);

  // `delay_ms` is the least queueing delay of late, under Gcc.
  void set_send_bitrate(uint32_t target_bps, int32_t delay_ms = 0);
  void update_loss_based_bitrate(uint32_t loss_percent);

 private:
  void calc_congestion_init(int32_t width, int32_t height);
  void choose_start_rate(uint32_t needed_kbps, bool full_hd);
  void start_at(uint32_t kbps);
  void fit_ceiling_to_subscriptions();
  void update_pacer_bitrate(int32_t delay_ms);
  void update_audio_only_rate();

  QosState& state_;
  StreamAllocator& allocator_;
  LossBasedEstimate loss_based_;
  std::optional<CallMode> ranged_mode_;  // the one for which the controller's range was set
};

}  // namespace plax
