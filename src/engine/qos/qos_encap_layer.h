#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "engine/protocol/media_messages.h"
#include "engine/qos/bbr_rate_control.h"
#include "engine/qos/frame_dropper.h"
#include "engine/qos/gcc_rate_control.h"
#include "engine/qos/outgoing_packets.h"
#include "engine/qos/periodic_check.h"
#include "engine/qos/qos_reports.h"
#include "engine/qos/qos_state.h"
#include "engine/qos/qp_statistics.h"
#include "engine/qos/received_sequences.h"
#include "engine/qos/send_target.h"
#include "engine/qos/stream_allocator.h"
#include "engine/qos/upstream_net_state.h"
#include "engine/qos/video_packetizer.h"

namespace plax {

// Quality control for one call. It owns the pacer and the congestion controller, and turns what
// they learn into the rates of the audio and video encoders and the redundancy of their packets.
//
// Thread-safe: one lock guards all of it. Under that lock the layer calls only the pacer, the
// controller, the estimator and the setters of our transmissions, never a callback. So it may be
// called with any lock held that the callbacks do not take; the plain setters and the getters make
// no callbacks at all.
class QosEncapLayer {
 public:
  // Without `pacer_thread`, the owner calls `process_pacer` every few milliseconds.
  QosEncapLayer(const SessionConfig& config, QosCallbacks callbacks, bool pacer_thread = true);

  // ---- Settings ----

  // Notes the mode and gives its usual settings, for the caller to adjust and hand back below.
  QosParams set_encode_mode(EncodeMode mode, bool low_energy);
  // No delay feedback is given or used before this.
  void init_qos_param(const QosParams& params);
  // In kbit/s for each encoder; -1 is 2000, and 0 changes nothing.
  void set_video_rate_threshold(int32_t max_kbps);

  CallConditions conditions() const;
  void set_voip_mode(CallMode mode) { set_condition(&CallConditions::voip_mode, mode); }
  void set_audience_mode(bool audience) { set_condition(&CallConditions::audience_mode, audience); }
  void set_rtmp_live(bool live) { set_condition(&CallConditions::rtmp_live, live); }
  void set_simulcast_mode(SimulcastMode mode) {
    set_condition(&CallConditions::simulcast_mode, mode);
  }
  void set_peer_version(uint16_t version) { set_condition(&CallConditions::peer_version, version); }
  void set_meeting_min_version(uint16_t version) {
    set_condition(&CallConditions::meeting_min_version, version);
  }
  void set_peer_net_type(NetType type) { set_condition(&CallConditions::peer_net_type, type); }
  void set_arq_usable(bool usable) { set_condition(&CallConditions::arq_usable, usable); }
  void set_audio_red_mode(bool peers_support_red) {
    set_condition(&CallConditions::audio_red_mode, peers_support_red);
  }
  void set_red_suspended(bool suspended) {
    set_condition(&CallConditions::red_suspended, suspended);
  }
  void on_member_joined(int32_t member_count);

  // ---- Our streams ----

  // Set the audio one before `init_qos_param`. Null removes.
  void set_audio_transmission(std::shared_ptr<AudioTransmission> transmission);
  void set_video_transmissions(uint32_t ssrc, std::shared_ptr<VideoTransmission> regular,
                               std::shared_ptr<VideoTransmission> key);
  // Those of our SSRCs that somebody receives. Call it at every change.
  void set_subscribed_ssrcs(std::span<const uint32_t> ssrcs);

  struct LayerBitrates {
    uint32_t min_kbps = 0;
    uint32_t initial_kbps = 0;
  };
  // What a layer would need, for announcing it.
  LayerBitrates bitrates_for(const qal::VoVideoProfile& profile) const;
  // The encoder's first bitrate. The profile's frame rate becomes the layer's highest.
  uint32_t get_set_bitrate_by_resolution(const qal::VoVideoProfile& profile,
                                         VideoSimulcastRes layer);
  // Register each published stream, and then have the totals worked out.
  void set_simulcast_ssrc(uint32_t ssrc, const qal::VoVideoProfile& profile);
  // A stream that has been replaced: it takes no more share of the rate, and its records go. Then
  // the totals again.
  void remove_simulcast_ssrc(uint32_t ssrc);
  // Every stream of which some record is kept.
  std::set<uint32_t> streams_on_record();
  void update_simulcast_total_bitrate();
  // 0 when there is none.
  uint32_t get_ssrc_by_simulcast_res(VideoSimulcastRes layer) const;

  void set_video_encode_info(uint32_t real_kbps, uint32_t encode_fps, uint32_t jump_fps,
                             uint32_t ssrc);
  void set_encode_overuse_state(OveruseDetectorProcess state, int32_t usage_percent, uint32_t ssrc);
  // Only reported; no rate follows it.
  void set_downstream_limit(uint32_t ssrc, uint16_t kbps);

  // ---- Sending ----

  // These three wait for the pacer's thread, so hold no lock that a callback takes.
  void start_pace_sender();
  void stop_pace_sender() { pacer_.stop(); }
  void set_pacer_socket(PacedSender::Socket socket) { pacer_.set_socket(std::move(socket)); }
  void process_pacer() { pacer_.process(); }

  // Pacing starts and stops by the rules of PacingEvent; the session tells each event here, after
  // the setting that it changed.
  void update_pacing(PacingEvent event);
  // While this is off, the session sends directly. `force` overrides an incompatible remote.
  void start_pace_send_and_bandwidth_detect(bool force);
  void stop_pace_send_and_bandwidth_detect();
  bool is_pace_send_and_bandwidth_detect_off() const;
  // For every media packet received.
  void stop_pace_send_for_incompatible_remote(const SUPER_HEADER& header);

  // `frame` begins with its head and is not yet encrypted.
  void parse_h264_qp(ByteView frame, uint32_t ssrc) { qp_.parse_h264_qp(frame, ssrc); }
  // Chooses packet size and FEC for a frame, and sends it through its stream's transmission, whose
  // output runs within this call. Returns the number of media packets. One thread at a time.
  size_t pack_video_fec(const OutgoingVideoFrame& frame);

  void send_packet_to_pacer(PacedPacket packet);
  // For a datagram that is sent directly, just before it is. It may rewrite the header.
  void on_packet_pre_sent(std::span<uint8_t> datagram, uint32_t ssrc);
  void on_video_sent_directly();

  // Under BbrSender, call these two before each audio packet; they also run at every feedback.
  void check_video_arq_buffer();
  void drop_video_frame_if_need();
  // A receiver of the layer asked for a key frame, or the layer will not resend what it asked for.
  KeyFrameAnswer on_key_frame_asked(VideoSimulcastRes layer);
  PacerBacklog pacer_backlog() const { return pacer_.backlog(); }
  // Those of `sequences` of a stream's video that no longer wait in the pacer: sent, or given up.
  // A request for one that still waits is answered by the packet itself once it leaves.
  std::vector<uint32_t> left_the_pacer(uint32_t ssrc, MediaKind kind,
                                       std::span<const uint32_t> sequences) const;
  // For `backlog_ms`; may be 0.
  uint32_t bandwidth_estimate_bps() const;

  // ---- Feedback on what we send ----

  // For either controller. `min_net_delay_ms` is the least RateReport::Gcc::net_delay_ms of the
  // statistics period. Nothing when the feedback was of no use.
  std::optional<RateReport> new_qos(const UdpRcvDeltaFB& feedback, int32_t member_count,
                                    int32_t min_net_delay_ms);
  std::optional<RateReport> new_qos_v2(const TransportWideDeltaFB& feedback, int32_t member_count,
                                       int32_t min_net_delay_ms);
  // The relay's report on the legs to our receivers; see UpstreamLoss::set_meeting_downstream.
  void set_meeting_downstream_loss(float percent, bool after_arq, uint16_t request_extra_ms = 0);
  // What the other end says it missed; used when there is no delay feedback.
  void set_session_upstream_loss(UpstreamLossRates loss);

  void set_first_rtt(int32_t rtt_ms);
  void update_udp_rtt(int32_t rtt_ms);
  // Once a period, after the smoothed round trip has been read.
  void mark_udp_rtt_stale();
  RoundTrips round_trips() const;
  // Eight times the mean in ms, over the steps that ran without RED; for the call's summary.
  int32_t mean_srtt8() const;

  // ---- Feedback on what we receive ----

  // `type` is kAudio, kVideo, kKeyVideo or, for all of Command::kRtx, kAudioRtx.
  std::optional<FeedbackMessage<UdpRcvDeltaFB>> on_recv_media_packet(const SUPER_HEADER& received,
                                                                     uint32_t tsn, MediaType type,
                                                                     uint64_t own_id,
                                                                     uint64_t channel_id);
  std::optional<FeedbackMessage<TransportWideDeltaFB>> on_recv_transport_seq_packet(
      const SUPER_HEADER& received, uint64_t own_id, uint64_t channel_id);
  uint32_t unwrap_seq(uint16_t transport_seq);
  LateArrivals late_arrivals() const;

  // ---- Periodic work ----

  // Every second.
  void check_qos(int32_t member_count, int32_t active_member_count, int32_t signalling_rtt_ms);
  // The rest every two seconds. The new grade, when it changed, also goes to `network_state`.
  std::optional<NetGrade> check_upstream_net_state(UpstreamLossRates loss, uint64_t client_id);
  UpstreamLossRates calc_upstream_loss_rate();
  // Each layer's mean QP since the last call, for the send report. Empty in an audio call.
  PerLayer<uint8_t> calc_video_stream_loss();
  QosStatistics take_statistics();
  float current_loss_percent() const;

 private:
  class Step;

  template <typename T>
  void set_condition(T CallConditions::*condition, T value) {
    std::lock_guard lock(mutex_);
    state_.call.*condition = value;
  }

  PacedSender::Hooks pacer_hooks(const QosCallbacks& callbacks);
  bool accept_feedback(const char* entry_name, int32_t member_count);
  std::optional<RateReport> run_rate_step(const DelayFeedbackResult& feedback,
                                          int32_t min_net_delay_ms);

  mutable std::mutex mutex_;
  QosState state_;
  StreamAllocator allocator_;
  SendTarget target_{state_, allocator_};
  FrameDropper dropper_{state_, allocator_};
  UpstreamNetState net_state_{state_, allocator_};
  BbrRateControl bbr_{state_, target_, dropper_};
  GccRateControl gcc_{state_, target_, net_state_};
  PeriodicCheck periodic_{state_, target_};
  OutgoingPackets outgoing_{state_, gcc_};
  ReceivedSequences received_;
  VideoPacketSizes packet_sizes_;

  QpStatistics qp_;    // has its own lock
  PacedSender pacer_;  // likewise; last, so that its thread ends first
};

}  // namespace plax
