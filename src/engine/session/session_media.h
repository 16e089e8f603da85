// The media half of a session: it owns the QoS layer, the signalling module, the jitter buffers
// and the collaborators that carry media, and answers the control half through MediaPlane. The
// facade reaches it through Session_PLAX.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "engine/qos/qos_encap_layer.h"
#include "engine/session/call_statistics.h"
#include "engine/session/encode_usage.h"
#include "engine/session/feedback_handlers.h"
#include "engine/session/frame_pull.h"
#include "engine/session/loss_repair.h"
#include "engine/session/media_plane.h"
#include "engine/session/media_receiver.h"
#include "engine/session/media_sender.h"
#include "engine/session/member_roster.h"
#include "engine/session/member_table.h"
#include "engine/session/packet_handoff.h"
#include "engine/session/rtx_send_times.h"
#include "engine/session/stream_directory.h"
#include "engine/session/stream_signalling.h"
#include "engine/signalling/subscribe_module.h"
#include "engine/video/video_jitter_buffer_manager.h"
#include "net/timers.h"

namespace plax {

class SessionMedia final : public MediaPlane {
 public:
  explicit SessionMedia(const SessionServices& services);
  ~SessionMedia() override;

  // ---- MediaPlane, on the session thread ----
  void start() override;
  void stop() override;
  void reset() override;
  CallSummary finish_call() override;
  void on_login_start() override;
  void on_login_accepted(std::optional<int32_t> svr_uid) override;
  void on_logged_in() override;
  void on_peer_connected(std::optional<uint8_t> echo_version) override;
  void on_bypass_live(bool on) override;
  MemberFacts* find_member(uint64_t uid) override;
  void add_member(uint64_t uid, uint8_t version, bool rejoin) override;
  void on_client_join(uint64_t uid, uint8_t version) override;
  void on_member_heard(uint64_t uid) override;
  void on_peer_net_type(NetType type) override;
  void on_first_rtt(int rtt_ms) override;
  void on_rtt(int rtt_ms) override;
  void on_peer_loss_report(uint8_t audio_lost, uint8_t video_lost) override;
  void on_relay_loss_report(const TurnRefreshMultiRes& report) override;
  MediaStatus status() const override;

  // ---- For the facade, on its thread ----
  void set_encrypt(uint32_t type, std::string key);
  QosEncapLayer& qos() { return qos_; }
  // These two copy the packet for the sender, and return 1 when there is nothing to send.
  int send_audio(ByteView packet) { return handoff_.send_audio(packet); }
  int send_video(ByteView frame, const OutgoingVideoInfo& info) {
    return handoff_.send_video(frame, info, now_ms());
  }
  const PacketHandoff& handoff() const { return handoff_; }

  // ---- On the session thread ----
  void publish_video(const PerLayer<qal::VoVideoProfile>& layers);
  SubscribeModule& signalling() { return module_; }
  StreamSignalling& stream_signalling() { return signalling_; }

  // ---- Any thread ----
  void enable_video_jitter_buffer(uint64_t uid, bool enable);
  void mark_key_frame_request(uint64_t uid) const { receiver_.mark_key_frame_request(uid); }
  std::optional<VideoSimulcastRes> subscribed_layer(uint64_t uid) const;
  PlaxVideoJitterBufferManager& jitter_buffers() { return jitter_buffers_; }
  const MemberTable& members() const { return members_; }
  const SendCounts& send_counts() const { return sender_.counts(); }
  const ReceiveCounts& receive_counts() const { return receiver_.counts(); }
  const ControllerFigures& controller_figures() const { return feedback_.figures(); }
  CallStatistics& statistics() { return statistics_; }
  const NetMonitor& net_monitor() const { return context_.net_monitor; }

 private:
  QosCallbacks qos_callbacks();
  void start_periodic_work();

  SessionContext& context_;
  Route& route_;
  ThreadManager& workers_;
  QosEncapLayer qos_;
  PlaxVideoJitterBufferManager jitter_buffers_;
  FramePull frame_pull_;
  MemberTable members_;
  StreamDirectory streams_;
  MediaSender sender_;
  PacketHandoff handoff_;
  RtxSendTimes rtx_send_times_;
  EncodeUsage encode_usage_;
  FeedbackHandlers feedback_;
  LossRepair repair_;
  // These three take `module_` before it is made; they use it only once the session runs.
  MediaReceiver receiver_;
  MemberRoster roster_;
  StreamSignalling signalling_;
  CallStatistics statistics_;
  SubscribeModule module_;
  Net::ForeverTimer overuse_check_;
  // Our packets that the peer reported missing, since the start.
  std::atomic<uint32_t> reported_audio_lost_ = 0;
  std::atomic<uint32_t> reported_video_lost_ = 0;
  RelayLossSums relay_loss_;  // The session thread's.
};

}  // namespace plax
