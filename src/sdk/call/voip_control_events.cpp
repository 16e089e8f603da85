/*
 * Turns what the engine and its session report into call state, application events and report
 * data. Callbacks that touch login, publishing or membership copy their arguments into a task for
 * the call's thread, where the matching handler runs. The first login result is the pivot: a good
 * one starts the media, or renews the publications if the media run already, and a connect event
 * follows either way. Logout, engine log lines, media packets, network state and video bitrate
 * changes are handled at once on the thread that brings them.
 */
#include <cstdio>

#include "base/sdk_log.h"
#include "base/time_util.h"
#include "engine/session/session_plax.h"
#include "media/codec/audio/audio_code_tables.h"
#include "sdk/call/video_sender.h"
#include "sdk/call/voip_control_util.h"
#include "sdk/cloud/report_manager.h"

namespace plax {
namespace {

// A longer engine line is cut to 2047 characters plus the terminator, because vsnprintf stops at
// the size it is given.
constexpr size_t kEngineLogLineBytes = 2048;

// Levels 5 and 6 and anything above 7 end as information, so a level unknown here is not mistaken
// for an error.
SdkLogLevel sdk_level_of_engine(uint32_t level) {
  if (level <= 2) return SdkLogLevel::kError;  // Fatal to critical have no level of their own.
  if (level == 3) return SdkLogLevel::kError;
  if (level == 4) return SdkLogLevel::kWarning;
  if (level == 7) return SdkLogLevel::kDetail;
  return SdkLogLevel::kInfo;
}

}  // namespace

// Posts the connect event for success and failure alike; the code tells them apart. The result is
// null when no login answer stands behind the report, as after a disconnect, and the record file
// names then keep their defaults.
void VoipControlUtil::ReportConnect(int code, const LoginResInfo* result) {
  ConnectResult connect;
  connect.code = code;
  connect.channel_id = config_.channel_id;
  if (result) {
    connect.record_file = result->record_file_name;
    connect.video_record_file = result->record_video_file_name;
  }
  post_event(events().on_connect, connect);
}

// The login state decides what the answer means. A retry in progress stays silent, a renewed login
// only restores the publications, and a final failure is reported as a disconnect. Only a first
// login goes on past the switch, with a good or a bad code.
void VoipControlUtil::OnLoginResult(LoginResInfo result) {
  switch (login_.OnLoginResult(result)) {
    case LoginState::Outcome::kRetrying:
      return;
    case LoginState::Outcome::kReloggedIn:
      pub_sub_.ReloginInitPubSub();
      return;
    case LoginState::Outcome::kFailed:
      ReportConnect(PLAX_CHAT_DISCONNECTED);
      return;
    case LoginState::Outcome::kFirstLogin:
      break;
  }
  // This must come before InitAudioEncodeParam, which sets session_running_. Until then an answer,
  // good or bad, sends a report without samples that carries the code, and completes the connect
  // record begun in FillEngineConfig.
  if (!session_running_) {
    ReportRxTxInfo({}, result.code);
    const std::string turn_ip = GetIpInfo().turn_ip;
    ConnectCommonInfo report = reports_.update_connect([&](ConnectCommonInfo& connect) {
      connect.code = result.code;
      connect.login_time_ms = time_ms_ftime();
      connect.server_ip = turn_ip.empty() ? "0.0.0.0" : turn_ip;
    });
    ReportMng::GetInstance()->DoLoginReport(std::move(report));
  }
  if (result.code == LoginResInfo::kOk) {
    login_.set_public_address(result.public_ip);
    log_info("[Login]login cb,ip {0}, audio sample legal {1}", result.public_ip,
             result.audio_sample_legal);
    // Stands ahead of InitAudioEncodeParam, which replaces the frame size and sample rate set here
    // with those of the chosen encoder. In the other order the starting values of mode 1 would
    // overwrite that choice.
    if (!result.audio_sample_legal) SetAudioMode(1);
    // In a meeting the encoder is set up at login with the codec already in codec_type_. A
    // two-party call waits for OnPeerConnected, which negotiates the codec first.
    if (meeting_mode()) InitAudioEncodeParam();
    // On this thread already: a publication that the engine reports next finds the media started.
    if (started()) {
      pub_sub_.ReloginInitPubSub();
    } else {
      Start();
    }
  }
  // Posted after the media have been started or renewed, so the event does not run ahead of them.
  // A refused first login arrives here directly with its own code.
  ReportConnect(result.code, &result);
}

// There is no silent retry on this path: whatever is not a completed relogin is reported as a
// disconnect.
void VoipControlUtil::OnSelfReloginResult(LoginResInfo result) {
  if (login_.OnSelfRelogin(result) == LoginState::Outcome::kReloggedIn) {
    pub_sub_.ReloginInitPubSub();
  } else {
    ReportConnect(PLAX_CHAT_DISCONNECTED);
  }
}

// The login state may hold back the code, depending on the reason and on whether this is a
// meeting; without one the application gets no event from here.
void VoipControlUtil::OnDisconnect(DisconnectReason reason) {
  if (const auto code = login_.OnDisconnect(reason, meeting_mode())) ReportConnect(*code);
}

void VoipControlUtil::OnNetIpChange(std::string address, bool force) {
  login_.OnNetIpChange(address, force);
}

// Fits this side to what the peer says of itself. The audio encoder comes last because its setup
// reads the codec and the peer's network type, both stored here.
void VoipControlUtil::OnPeerConnected(ConnectInfo peer) {
  log_info("{0} audio_codec:{1}(self {2}), video_codec:{3}, video_size:{4}", "p2p connect codec",
           peer.audio_codec_list, audio_encoder_list_, peer.video_codec, peer.video_size);
  log_info("other os: {0}, other screen: {1}, other_ver {2}", peer.other_os, peer.other_screen,
           peer.other_ver);
  codec_type_ = NegotiateAudioCodec(static_cast<uint16_t>(audio_encoder_list_),
                                    static_cast<uint16_t>(peer.audio_codec_list));
  // Assigned both ways, so a peer older than version 12 also clears a flag that was set before.
  settings().video.long_frame_head = peer.other_ver >= 12;
  peer_net_type_ = peer.other_net_type;
  // The senders take their new size limits before the publication is checked, since LayerProfile
  // derives its sizes from the same quality model.
  if (settings().video.quality.LimitToPeer(static_cast<int>(peer.video_size))) {
    ForEachVideoSender([this](VoipVideoSender& sender) {
      sender.set_size_limit(settings().video.quality.GetSimulcastLayerSize(sender.layer()));
    });
    pub_sub_.CheckVideoPublish();
  }
  // The version limits overlap: a peer of version 20 gets both this audio mode and the change to
  // the key frame interval below, one of version 30 only the latter.
  if (peer.other_ver < 24) SetAudioMode(1);
  if (peer.other_ver < 34) {
    ForEachVideoSender([](VoipVideoSender& sender) { sender.SetFixedKeyInterval(false); });
  }
  InitAudioEncodeParam();
}

// A rejoin is only logged, so OnPeopleJoin does not run for it and the member is not handled as a
// newcomer.
void VoipControlUtil::HandlePeopleJoin(uint64_t uid, PeopleJoinInfo info) {
  if (info.rejoin) {
    log_warning("member rejoin : {0}", uid);
    return;
  }
  OnPeopleJoin(uid);
}

// The video subscription ends first, so that pub_sub_ does not go on holding one for a member
// whose departure has been handled.
void VoipControlUtil::HandlePeopleLeave(uint64_t uid, LeaveType type) {
  pub_sub_.InternalUnsubscribeVideo(uid);
  OnPeopleLeave(uid, type);
}

// ---- The engine's sink: copied and moved to the call's thread ----

void VoipControlUtil::onLoginCallback(const LoginResInfo& result) {
  // The engine lends its result by reference for the length of the callback, so the task carries
  // its own copy. The other posting callbacks do the same.
  PostToCallThread([this, result] { OnLoginResult(result); });
}

void VoipControlUtil::onSelfReLogin(const LoginResInfo& result) {
  PostToCallThread([this, result] { OnSelfReloginResult(result); });
}

void VoipControlUtil::onConnectCallback(const ConnectInfo& peer) {
  // On the call's thread, where the publish state that it re-evaluates lives.
  PostToCallThread([this, peer] { OnPeerConnected(peer); });
}

void VoipControlUtil::onDisconnectCallback(DisconnectReason reason) {
  PostToCallThread([this, reason] { OnDisconnect(reason); });
}

void VoipControlUtil::onSessionNotifyCallback() {
  // The login state is not asked here, so this notice becomes a disconnect event without an
  // attempt to log in again.
  PostToCallThread([this] { ReportConnect(PLAX_CHAT_DISCONNECTED); });
}

void VoipControlUtil::onPeopleJoinCallback(uint64_t uid, const PeopleJoinInfo& member) {
  PostToCallThread([this, uid, member] { HandlePeopleJoin(uid, member); });
}

void VoipControlUtil::onPeopleLeaveCallback(uint64_t uid, LeaveType type) {
  PostToCallThread([this, uid, type] { HandlePeopleLeave(uid, type); });
}

// Sums up the call for the logout event. The duration runs from the media's start to their end, or
// to the present while no end is set: a start of 1,000 and an end of 61,000 give 60,000 ms. A
// start of 0, or an end that is not later than the start, gives 0, which also keeps the unsigned
// result from wrapping.
void VoipControlUtil::onLogoutCallback() {
  LogoutInfo info;
  const int64_t start = media_start_ms_;
  const int64_t end = media_end_ms_ ? media_end_ms_.load() : time_ms_ftime();
  info.duration_ms = start > 0 && end > start ? static_cast<uint64_t>(end - start) : 0;
  // Without a session the byte counts keep their defaults.
  if (session()) {
    const SessionTraffic traffic = session()->traffic();
    info.bytes_sent = traffic.bytes_sent;
    info.bytes_received = traffic.bytes_received;
  }
  post_event(events().on_logout, info);
}

void VoipControlUtil::onAudioPacketCallback(uint64_t uid, uint32_t packet_id, uint32_t size,
                                            uint32_t frame_type, int codec_type,
                                            uint32_t sample_rate_index, uint16_t level) {
  OnAudioPacket(uid, packet_id, size, frame_type, codec_type, sample_rate_index, level);
}

// Each call counts as one packet and one frame. The counters are raised in place, which spares a
// task for every packet.
void VoipControlUtil::onAudioEncodedCallback(int /*length_ms*/, int size) {
  CallMediaTotals& counters = totals();
  ++counters.audio_packets_sent;
  ++counters.audio_frames;
  counters.audio_bytes += size;
}

void VoipControlUtil::onEngineLogCallback(uint32_t level, const char* /*file*/, uint32_t /*line*/,
                                          const char* format, va_list arguments) {
  const LogLine line(kLogSlotEngine, sdk_level_of_engine(level));
  // A line that the log does not want is dropped before it is formatted.
  if (!line.enabled() || !format) return;
  char text[kEngineLogLineBytes];
  va_list copy;
  // vsnprintf uses up the list that it is given, so it works on a copy and leaves the caller's
  // list as it was. Each va_copy needs its va_end.
  va_copy(copy, arguments);
  // The engine's own formats, which it checked where it wrote them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format, copy);
#pragma GCC diagnostic pop
  va_end(copy);
  // The text is written as it is, never used as a format again.
  line.Printf("%s", text);
}

void VoipControlUtil::onPublishResultCallback(const PerLayer<qal::VoVideoProfile>& layers,
                                              int code) {
  PostToCallThread([this, layers, code] { pub_sub_.OnPublishResult(layers, code); });
}

void VoipControlUtil::onUnpublishResultCallback(int code) {
  PostToCallThread([this, code] { pub_sub_.OnUnpublishResult(code); });
}

void VoipControlUtil::onSubscribeResultCallback(uint64_t uid, const VideoSimulcastRes& layer,
                                                int code) {
  PostToCallThread([this, uid, layer, code] { pub_sub_.OnSubscribeResult(uid, layer, code); });
}

void VoipControlUtil::onUnsubscribeResultCallback(uint64_t uid, const VideoSimulcastRes& layer,
                                                  int code) {
  PostToCallThread([this, uid, layer, code] { pub_sub_.OnUnsubscribeResult(uid, layer, code); });
}

void VoipControlUtil::onRemotePublishCallback(uint64_t uid, std::list<VideoSimulcastRes> layers) {
  PostToCallThread([this, uid, layers] { pub_sub_.OnRemotePublish(uid, layers); });
}

void VoipControlUtil::onRemoteUnpublishCallback(uint64_t uid) {
  PostToCallThread([this, uid] { pub_sub_.OnRemoteUnpublish(uid); });
}

void VoipControlUtil::onRemoteSubscribeCallback(std::list<qal::VoVideoRemoteSubInfo> layers) {
  PostToCallThread([this, layers] { pub_sub_.OnRemoteSubscribe(layers); });
}

void VoipControlUtil::onRemoteUnsubscribeCallback() {
  PostToCallThread([this] { pub_sub_.OnRemoteUnsubscribe(); });
}

void VoipControlUtil::onSubscribeAudioResultCallback(int code) {
  PostToCallThread([this, code] { pub_sub_.OnSubscribeAudioResult(code); });
}

void VoipControlUtil::onUnsubscribeAudioResultCallback(int code) {
  PostToCallThread([this, code] { pub_sub_.OnUnsubscribeAudioResult(code); });
}

// ---- The client chat's upcalls ----

void VoipControlUtil::OnVideoData(std::span<const uint8_t> frame, uint64_t uid, uint32_t frame_id,
                                  uint32_t /*frame_kind*/, bool decode_only) {
  // The span only borrows the frame's bytes, so the packet is handled before this returns; a
  // posted task would need a copy of them.
  OnVideoPacket(frame, uid, frame_id, decode_only);
}

void VoipControlUtil::OnKeyFrameRequest(uint32_t /*cause*/, VideoSimulcastRes layer) {
  PostToCallThread([this, layer] { OnKeyFrameRequestOnCallThread(layer); });
}

// Decides whether a request leads to a key frame. Without a logged-in session the round trip is
// passed as -1, for unknown. A request that key_frames_ turns down is not counted; one that it
// allows is counted even if the layer has no sender.
void VoipControlUtil::OnKeyFrameRequestOnCallThread(VideoSimulcastRes layer) {
  int rtt_ms = -1;
  if (session() && session()->is_logged_in()) rtt_ms = GetTxReportInfo().push_rtt_ms;
  if (!key_frames_.Allow(time_ms_ftime(), rtt_ms)) return;
  if (VoipVideoSender* sender = GetVideoSender(layer)) sender->ForceKeyFrame();
  ++totals().key_frame_requests_received;
}

void VoipControlUtil::OnQosVideoLayer(uint32_t skip, uint32_t interval, VideoSimulcastRes layer) {
  PostToCallThread([this, skip, interval, layer] {
    // The skip value serves as a switch: any number but 0 turns dropping on, and the interval is
    // passed along in both cases.
    SetVideoDropFrame(skip != 0, static_cast<int>(interval), layer);
  });
}

void VoipControlUtil::OnTextNotify(const std::string&, uint64_t, uint32_t) {}

// An own_side of 0 is reported as an incompatible peer, any other value as an incompatible client.
// The call is not ended here.
void VoipControlUtil::OnProtocolIncompatible(uint32_t own_side) {
  log_error("{0} {1}", "protocal_incompatible_callback", own_side);
  const int code = own_side == 0 ? PLAX_CHAT_PEER_INCOMPATIBLE : PLAX_CHAT_SELF_INCOMPATIBLE;
  PostToCallThread([this, code] { ReportConnect(code); });
}

void VoipControlUtil::OnP2pState(LinkType link) {
  // Kept for ReportRxTxInfo, which sends it with the next batch.
  p2p_direct_ = link == LinkType::kDirect;
  log_info("voip p2p stat {0} (4==p2p)", link);
}

void VoipControlUtil::OnNetstatChange(uint64_t uid, int16_t level, const NetstatInfo& /*report*/) {
  post_event(events().on_net_state, uid, static_cast<int>(level));
}

void VoipControlUtil::OnEchoNotify(NetType) {}

// A login time-out comes as a login result; nothing is wired to this.
void VoipControlUtil::OnBandwidthNotify() {}

void VoipControlUtil::OnVideoBitrateChange(uint32_t kbps, int fps, float scale,
                                           VideoSimulcastRes layer) {
  VoipVideoSender* sender = GetVideoSender(layer);
  if (!sender) return;
  // The frame rate setting is shared by the layers, so it follows only when the sender's answer
  // calls for it; a layer without a sender changes nothing.
  if (sender->SetQosParam(kbps, fps, scale, settings().video.frame_rate)) {
    settings().video.SetFrameRate(fps);
  }
}

// Nothing asks the relay to start or stop a live push of its own accord.
void VoipControlUtil::OnRtmpStartResult(int) {}
void VoipControlUtil::OnRtmpStopResult(int) {}

// No login is started here: the code goes to the application as the state of the bypass live push.
void VoipControlUtil::OnReloginNotify(uint16_t live_code) {
  post_event(events().on_bypass_live_state, static_cast<int>(live_code));
}

// Takes the same path as a change of network address, on the call's thread, where the login state
// is used.
void VoipControlUtil::OnReloginRequest(const std::string& address, bool force) {
  PostToCallThread([this, address, force] { OnNetIpChange(address, force); });
}

}  // namespace plax
