#pragma once

#include <cstdint>
#include <span>

#include "engine/qos/averages.h"
#include "engine/qos/gcc_rate_control.h"
#include "engine/qos/qos_reports.h"
#include "engine/qos/qos_state.h"

namespace plax {

// The bookkeeping for each datagram on its way out: numbering, byte counts, and the send times
// that the estimator, the controller and retransmission need.
class OutgoingPackets {
 public:
  OutgoingPackets(QosState& state, GccRateControl& gcc) : state_(state), gcc_(gcc) {}

  void count_queued(MediaType type, size_t bytes);
  void on_packet_pre_sent(std::span<uint8_t> datagram, uint32_t ssrc);
  // The pacer's budgets build up again once the window has drained open.
  void recheck_closed_window();

  void on_video_queue_delay(int64_t ms) { video_delay_ms_.add(static_cast<double>(ms)); }
  void on_audio_queue_delay(int64_t ms) { audio_delay_ms_.add(static_cast<double>(ms)); }
  void on_av_timestamp_gap(int32_t ms) { av_gap_ms_ = ms; }

  // Fills in what is counted here and by stream, and starts a new period.
  QosStatistics take_statistics();

 private:
  void note_sent(FeedbackStream kind, uint32_t ssrc, uint32_t tsn, size_t bytes);
  // The controller's window gates the pacer's budgets.
  bool controls_window() const;

  QosState& state_;
  GccRateControl& gcc_;
  uint16_t transport_seq_ = 0;
  PeriodMean video_delay_ms_;
  PeriodMean audio_delay_ms_;
  int32_t av_gap_ms_ = 0;
};

}  // namespace plax
