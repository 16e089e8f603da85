#include "engine/session/session_media.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {

SessionMedia::SessionMedia(const SessionServices& services)
    : context_(services.context),
      route_(services.route),
      workers_(services.workers),
      qos_(services.context.config, qos_callbacks()),
      frame_pull_(services.context.loop, jitter_buffers_),
      sender_(context_, route_, qos_, streams_),
      handoff_(
          [this](WorkerThread::Task task) {
            return workers_.invoke_on_send_worker(std::move(task));
          },
          [this](const SendMediaPacketReq& request, ByteView packet) {
            if (request.video) {
              sender_.send_video(packet, request.info, request.accepted_ms);
            } else {
              sender_.send_audio(packet);
            }
          }),
      rtx_send_times_(context_.config.client_id, sender_, streams_),
      feedback_(services, qos_, members_, jitter_buffers_),
      repair_(services, qos_, members_, streams_, sender_,
              [this] { return signalling_.high_stream_paused(); }),
      receiver_(services,
                {qos_, members_, streams_, jitter_buffers_, frame_pull_, module_,
                 [this](uint64_t uid, uint8_t version) { on_client_join(uid, version); },
                 [this](const Transmission& transmission) { repair_.on_received(transmission); },
                 [this](uint64_t uid, Command command) { module_.OnMemberVideo(uid, command); },
                 [this](uint64_t uid) { module_.OnMemberMedia(uid); }}),
      roster_(services, {qos_, members_, streams_, sender_, receiver_, jitter_buffers_, module_,
                         [this] { start_periodic_work(); },
                         [this](uint8_t version) { repair_.on_member_version(version); }}),
      signalling_(
          services, module_,
          {qos_, streams_, members_, sender_, receiver_, roster_, jitter_buffers_, encode_usage_}),
      statistics_(services, qos_, sender_, members_, streams_, signalling_, feedback_),
      module_({context_.config.channel_id, context_.config.client_id,
               context_.config.keys.signalling_mask},
              context_.config.source_index, signalling_.callbacks()),
      overuse_check_(context_.loop) {
  sender_.set_frame_observer(
      [this](uint32_t ssrc, int64_t encode_ms) { encode_usage_.on_frame(ssrc, encode_ms); });
  // Nothing of a member is handled before something of it is subscribed to.
  workers_.set_attach_filter([this](uint64_t uid) {
    return module_.IsAudioSubscribed() || module_.IsSubscribed(uid, kEveryStream);
  });
  sender_.set_loopback([this](const SUPER_HEADER& header, Bytes packet) {
    for (const auto& member : members_.all()) {
      SUPER_HEADER as_member = header;
      as_member.src_id = member->uid;
      workers_.invoke_on_recv_worker(
          [this, as_member, packet] { receiver_.handle_loopback(as_member, packet); }, member->uid,
          /*create=*/true);
    }
  });
  qos_.set_pacer_socket([this](const Net::InetAddress& destination, ByteView datagram) {
    route_.send_datagram(destination, datagram);
  });
}

SessionMedia::~SessionMedia() {
  stop();
}

QosCallbacks SessionMedia::qos_callbacks() {
  const SessionCallbacks& engine = context_.callbacks;
  return {
      .audio_sample_rate = engine.set_audio_sample_rate,
      .audio_packet_length = engine.set_audio_packet_length,
      .audio_codec_rate = engine.set_audio_bitrate,
      .codec_setting = engine.on_video_bitrate_change,
      .frame_jump =
          [&engine](bool enable, uint32_t interval, VideoSimulcastRes layer) {
            call_if_set(engine.on_video_frame_jump, enable ? 1u : 0u, interval, layer);
          },
      .stream_switch =
          [&engine](VideoSimulcastRes layer) {
            call_if_set(engine.video_force_I_frame_callback, 1u, layer);
          },
      .key_frame_lost =
          [&engine](VideoSimulcastRes layer) {
            call_if_set(engine.video_force_I_frame_callback, 1u, layer);
          },
      .frame_rate = [this](uint32_t fps,
                           uint32_t ssrc) { encode_usage_.on_frame_rate(ssrc, fps, now_ms()); },
      .high_stream_state =
          [this](uint32_t low_ssrc, uint32_t high_ssrc, bool stopped) {
            signalling_.on_high_stream_state(low_ssrc, high_ssrc, stopped);
          },
      .stream_pause = [this](VideoSimulcastRes layer,
                             bool paused) { sender_.on_stream_pause(layer, paused); },
      .stream_adapted = [this](uint32_t ssrc) { encode_usage_.on_stream_adapted(ssrc); },
      .network_state =
          [this](uint64_t uid, NetGrade grade) {
            call_if_set(context_.callbacks.on_netstat_change, uid, static_cast<int16_t>(grade),
                        statistics_.tx_report());
          },
      // The pacer asks only once the session has started, when repair_ exists.
      .padding_handler = [this](ByteView datagram) { rtx_send_times_.on_sent(datagram, now_ms()); },
      .get_padding_packet =
          [this](PacedPacket& packet) { return repair_.make_padding_packet(packet); },
      .video_enqueued_hook =
          [this](VideoSimulcastRes layer, uint64_t capture_timestamp) {
            context_.frame_delays.on_frame_paced(layer, capture_timestamp);
          },
      .video_sent_hook =
          [this](VideoSimulcastRes layer, uint64_t capture_timestamp) {
            context_.frame_delays.on_send_frame(layer, capture_timestamp);
          },
  };
}

void SessionMedia::start() {
  qos_.start_pace_sender();
  module_.start(context_.loop);
}

// The sender has stopped by now: what still waits for it is given up.
void SessionMedia::stop() {
  handoff_.stop();
  frame_pull_.stop();
  overuse_check_.stop();
  statistics_.stop();
  repair_.stop();
  roster_.stop();
  module_.stop();
  qos_.stop_pace_sender();
}

void SessionMedia::reset() {
  frame_pull_.stop();
  overuse_check_.stop();
  statistics_.stop();
  repair_.stop();
  roster_.stop();
}

CallSummary SessionMedia::finish_call() {
  CallSummary summary;
  const SendCounts& sent = sender_.counts();
  summary.audio.packets_sent = sent.audio_packets;
  summary.video.packets_sent = sent.video_packets;
  summary.audio.packets_received = receiver_.counts().audio_packets;
  summary.video.packets_received = receiver_.counts().video_frames;
  summary.relay_loss = relay_loss_;
  summary.audio.reported_lost = reported_audio_lost_ + relay_loss_.audio;
  summary.video.reported_lost = reported_video_lost_ + relay_loss_.video;
  summary.bytes_out = route_.socket().bytes_sent();
  summary.bytes_in = route_.socket().bytes_received();
  summary.turn_flow = sent.audio_bytes + sent.video_bytes;
  statistics_.fill_upstream_loss_means(summary);
  return summary;
}

void SessionMedia::on_login_start() {
  module_.Reset();
}

void SessionMedia::on_login_accepted(std::optional<int32_t> svr_uid) {
  if (!svr_uid) return;
  module_.UpdateSvrUid(*svr_uid);
  module_.publish_audio();
}

void SessionMedia::on_logged_in() {
  if (!context_.new_audio_fec) {
    // A relay without the new redundancy strategy is sent no redundant audio.
    qos_.set_red_suspended(true);
    workers_.invoke_on_send_worker([this] { sender_.own_audio()->disable_red(); });
    sender_.update_fec_versions();
  }
  frame_pull_.start(context_.timing.frame_pull_ms);
  repair_.start();
  if (context_.config.meeting) {
    ELOG(kInfo, "[VOIP][Thread:%d]meeting mode, start net monitor timer ", gettid());
    start_periodic_work();
  }
  qos_.update_pacing(PacingEvent::kLoggedIn);
}

void SessionMedia::on_peer_connected(std::optional<uint8_t> echo_version) {
  roster_.start_online_check();
  start_periodic_work();
  if (!echo_version) return;
  qos_.set_peer_version(*echo_version);
  qos_.update_pacing(PacingEvent::kPeerConnected);
}

void SessionMedia::start_periodic_work() {
  statistics_.start();
  ELOG_SINK(kInfo, "[VOIP LowEnergy] in overuse_frame_detector_periodically_timer");
  overuse_check_.start(context_.timing.overuse_check_ms, [this] {
    for (const EncodeUsage::Verdict& verdict : encode_usage_.check(now_ms())) {
      qos_.set_encode_overuse_state(verdict.state, verdict.usage_percent, verdict.ssrc);
    }
  });
}

void SessionMedia::on_bypass_live(bool on) {
  qos_.set_rtmp_live(on);
  if (on) start_periodic_work();
}

MemberFacts* SessionMedia::find_member(uint64_t uid) {
  return members_.find(uid).get();
}

void SessionMedia::add_member(uint64_t uid, uint8_t version, bool rejoin) {
  roster_.add_member(uid, version, rejoin);
}

void SessionMedia::on_client_join(uint64_t uid, uint8_t version) {
  roster_.on_client_join(uid, version);
}

void SessionMedia::on_member_heard(uint64_t uid) {
  if (const auto member = members_.find(uid)) ++member->echo_count;
}

void SessionMedia::on_peer_net_type(NetType type) {
  qos_.set_peer_net_type(type);
}

// Later round trips reach the transmissions with the delay feedback.
void SessionMedia::on_first_rtt(int rtt_ms) {
  rtt_ms = std::max(rtt_ms, 0);
  qos_.set_first_rtt(rtt_ms);
  sender_.set_rtt(static_cast<uint32_t>(rtt_ms));
  feedback_.set_members_rtt(rtt_ms);
}

void SessionMedia::on_rtt(int rtt_ms) {
  qos_.update_udp_rtt(rtt_ms);
}

void SessionMedia::on_peer_loss_report(uint8_t audio_lost, uint8_t video_lost) {
  reported_audio_lost_ += audio_lost;
  reported_video_lost_ += video_lost;
  statistics_.on_peer_loss_report(audio_lost, video_lost);
}

void SessionMedia::on_relay_loss_report(const TurnRefreshMultiRes& report) {
  relay_loss_.add(report);
}

MediaStatus SessionMedia::status() const {
  MediaStatus status;
  status.audio_loss = statistics_.audio_lost();
  status.video_loss = statistics_.video_lost();
  status.resolution_type = signalling_.resolution_type();
  status.lowest_version = members_.lowest_version();
  return status;
}

void SessionMedia::set_encrypt(uint32_t type, std::string key) {
  const MediaEncryption encryption{type, std::move(key)};
  if (encryption.on()) ELOG_BOTH(kInfo, "[encryption] encrypt type: %u", type);
  if (!sender_.set_encryption(encryption)) {
    ELOG(kError, "[encryption] unknown encryption type %u", type);
  }
  roster_.set_ciphers(type, encryption.key);
  context_.set_encryption(encryption);
}

void SessionMedia::publish_video(const PerLayer<qal::VoVideoProfile>& layers) {
  signalling_.publish_video(layers);
}

void SessionMedia::enable_video_jitter_buffer(uint64_t uid, bool enable) {
  roster_.enable_video_jitter_buffer(uid, enable);
}

std::optional<VideoSimulcastRes> SessionMedia::subscribed_layer(uint64_t uid) const {
  const auto ssrc = streams_.received(uid);
  if (!ssrc) return std::nullopt;
  return ssrc_to_stream_index(*ssrc);
}

}  // namespace plax
