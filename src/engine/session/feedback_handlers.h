// What the other end, or in a meeting the relay, says about how our packets arrive: delay
// feedback for the congestion controller, and the loss on the legs to our receivers. Only the
// relay, or a punched peer of the call, may say it, since it steers our rates and redundancy.
// Belongs to the session thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/qos/qos_encap_layer.h"
#include "engine/session/media_plane.h"
#include "engine/session/member_table.h"
#include "engine/video/video_jitter_buffer_manager.h"

namespace plax {

// The last figures of the congestion controller, for the statistics.
struct ControllerFigures {
  std::atomic<int32_t> rtt_ms = 0;
  std::atomic<int32_t> min_rtt_ms = -1;
  std::atomic<int32_t> bandwidth_kbps = -1;
  std::atomic<int32_t> send_buffer_ms = -1;
  std::atomic<int32_t> target_kbps = 0;
};

// The extremes of what the delay-based estimator reported in a statistics period. A new period
// begins only with the estimator's next report, so until then the figures stay those of the last.
class BweExtremes {
 public:
  void fold(const RateReport::Gcc& report);
  void start_period() { period_over_ = true; }

  int32_t net_delay_max_ms = -9999;
  int32_t net_delay_min_ms = 9999;
  int32_t threshold_max_ms = 6;
  int32_t threshold_min_ms = 600;

 private:
  bool period_over_ = false;
};

// Answers a packet of a member that is numbered for delay feedback (media, a NACK, a
// retransmission or padding) with the feedback that the QoS layer finds due, in the form that the
// packet's version reads. Any thread.
void reply_with_delay_feedback(QosEncapLayer& qos, Route& route, const SessionConfig& config,
                               const SUPER_HEADER& header, uint32_t tsn, MediaType type);

class FeedbackHandlers {
 public:
  FeedbackHandlers(const SessionServices& services, QosEncapLayer& qos, MemberTable& members,
                   PlaxVideoJitterBufferManager& jitter_buffers);

  const ControllerFigures& figures() const { return figures_; }
  // Every member's loss recovery follows the round trip.
  void set_members_rtt(int32_t rtt_ms);

  // For the statistics pass, on the session thread.
  BweExtremes& bwe_extremes() { return extremes_; }

 private:
  void take(const std::optional<RateReport>& report);
  void handle_downstream_loss(const RecvPacket& packet);

  QosEncapLayer& qos_;
  MemberTable& members_;
  PlaxVideoJitterBufferManager& jitter_buffers_;
  ControllerFigures figures_;
  BweExtremes extremes_;
};

}  // namespace plax
