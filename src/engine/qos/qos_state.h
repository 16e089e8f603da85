#pragma once

#include <cstdint>
#include <memory>

#include "engine/congestion/delay_based_bwe.h"
#include "engine/congestion/network_controller.h"
#include "engine/congestion/paced_sender.h"
#include "engine/protocol/session_config.h"
#include "engine/qos/audio_rate_control.h"
#include "engine/qos/call_conditions.h"
#include "engine/qos/own_transmissions.h"
#include "engine/qos/qos_notices.h"
#include "engine/qos/round_trips.h"
#include "engine/qos/send_rates.h"
#include "engine/qos/upstream_loss.h"
#include "engine/qos/video_streams.h"

namespace plax {

// Bytes since the session began, at the stages of their way out.
struct TrafficCounters {
  uint64_t encoded_video = 0;
  uint64_t pacer_in = 0;  // everything, of which
  uint64_t video_in = 0;
  uint64_t rtx_in = 0;
  uint64_t sent_audio = 0;
  uint64_t sent_video = 0;
  uint64_t sent_rtx = 0;  // with NACKs and padding
};

// The kbit/s at which a counter has grown.
inline uint32_t kbps_between(uint64_t earlier, uint64_t later, int64_t elapsed_ms) {
  return elapsed_ms <= 0
             ? 0
             : saturate<uint32_t>((later - earlier) * 8 / static_cast<uint64_t>(elapsed_ms));
}

// The parts of the QoS layer that its control steps share. Guarded by the layer's lock.
struct QosState {
  QosState(const SessionConfig& config, QosCallbacks callbacks, PacedSender& session_pacer);

  void configure(const QosParams& params);

  void note_feedback();
  // For five seconds, counted at the earliest from the first time this is asked.
  bool feedback_has_stopped();

  ProtectionInputs protection() const;
  void update_remain_loss(bool full);
  void update_audio_rate();
  // What the estimator has counted since the last periodic check, in the format in use.
  LossCounts loss_counts() const;
  // Tells our transmissions too, which then resend less.
  void set_link_state(int32_t rtt_ms, bool is_low_bandwidth);

  CallConditions call;
  QosNotices notices;
  OwnTransmissions transmissions;
  SendRates rates;
  RoundTrips rtt;
  UpstreamLoss loss{call};
  AudioRateControl audio;
  VideoStreams streams;
  // The frame rate at the smallest picture that a stream falls back to, from the settings.
  int32_t min_fps_on_min_res = 10;
  TrafficCounters traffic;

  PacedSender& pacer;
  const std::unique_ptr<NetworkControllerInterface> controller;
  // Null until the QoS parameters are set, and if their strategy leaves it out.
  std::unique_ptr<PLAX_DelayBasedBwe> estimator;

  bool low_bandwidth = false;
  int64_t last_feedback_ms = 0;
};

}  // namespace plax
