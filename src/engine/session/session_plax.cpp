#include "engine/session/session_plax.h"

#include <atomic>
#include <utility>

#include "base/engine_log.h"
#include "engine/protocol/peer_messages.h"
#include "engine/session/session_media.h"
#include "engine/session/session_thread.h"

namespace plax {
namespace {

std::atomic<bool> started{false};

}  // namespace

bool engine_started() {
  return started.load();
}

void set_engine_started(bool value) {
  started.store(value);
}

bool claim_engine_started() {
  return !started.exchange(true);
}

Session_PLAX::Session_PLAX() = default;

Session_PLAX::~Session_PLAX() {
  stop_session();
}

bool Session_PLAX::start_session(SessionConfig config, SessionCallbacks callbacks,
                                 const SessionTiming& timing) {
  stop_session();
  const auto make_media = [this](const SessionServices& services) {
    auto media = std::make_unique<SessionMedia>(services);
    media_ = media.get();
    return media;
  };
  session_ = std::make_unique<SessionThreadPLAX>(std::move(config), std::move(callbacks),
                                                 make_media, timing);
  if (!session_->start()) stop_session();
  return session_ != nullptr;
}

void Session_PLAX::stop_session() {
  if (!session_) return;
  session_->stop_loop();
  session_.reset();
  media_ = nullptr;
}

template <typename Step>
void Session_PLAX::post_to_media(SessionMedia* media, Step step) {
  if (media) session_->context().post([media, step = std::move(step)]() mutable { step(*media); });
}

void Session_PLAX::run_on_media(std::function<void(SessionMedia&)> step) {
  post_to_media(running_media(), std::move(step));
}

void Session_PLAX::set_encrypt(uint32_t type, std::string key) {
  if (SessionMedia* media = running_media()) media->set_encrypt(type, std::move(key));
}

QosParams Session_PLAX::set_encode_mode(EncodeMode mode, bool low_energy) {
  if (SessionMedia* media = running_media()) return media->qos().set_encode_mode(mode, low_energy);
  return default_qos_params(mode, low_energy);
}

void Session_PLAX::init_qos_param(const QosParams& params) {
  if (SessionMedia* media = running_media()) {
    media->qos().init_qos_param(params);
    // The render rules of the video buffers depend on the platform; buffers take it when made.
    media->jitter_buffers().set_os_type(session_->context().config.os_type);
    engine_logger().set_enabled(params.strategy.detail_log);
    session_->context().set_qos_params(params.strategy,
                                       static_cast<uint32_t>(params.modes.i_use_rtmp_arq));
  }
}

void Session_PLAX::login() {
  if (auto* session = quiet_session()) session->login();
}

void Session_PLAX::relogin() {
  if (auto* session = quiet_session()) session->relogin();
}

void Session_PLAX::logout(const LogoutReq& playout) {
  if (auto* session = quiet_session()) session->logout(playout);
}

void Session_PLAX::update_rtmp_url(std::string url) {
  if (auto* session = running_session()) session->update_rtmp_url(std::move(url));
}

int Session_PLAX::send_audio_packet(ByteView packet) {
  SessionMedia* media = running_media();
  return media ? media->send_audio(packet) : 0;
}

int Session_PLAX::send_video_packet(ByteView frame, const OutgoingVideoInfo& info) {
  SessionMedia* media = running_media();
  return media ? media->send_video(frame, info) : 0;
}

int Session_PLAX::send_app_data(std::string text, uint64_t target_id) {
  SessionThreadPLAX* session = running_session();
  if (!session) return 0;
  if (text.empty()) return 1;
  AppNotifyData notice;
  notice.data = std::move(text);
  notice.target_id = target_id;
  session->context().post([session, notice = std::move(notice)] {
    session->route().send_to_relay(Command::kAppNotify, notice);
  });
  return 0;
}

void Session_PLAX::set_video_simulcast(PerLayer<qal::VoVideoProfile> layers) {
  post_to_media(quiet_media(),
                [layers = std::move(layers)](SessionMedia& media) { media.publish_video(layers); });
}

void Session_PLAX::unpublish_video() {
  post_to_media(running_media(), [](SessionMedia& media) { media.signalling().unpublish_video(); });
}

void Session_PLAX::subscribe_video(uint64_t uid, VideoSimulcastRes layer) {
  post_to_media(running_media(), [uid, layer](SessionMedia& media) {
    media.signalling().subscribe_video(uid, layer);
  });
}

void Session_PLAX::unsubscribe_video(uint64_t uid) {
  post_to_media(running_media(),
                [uid](SessionMedia& media) { media.signalling().unsubscribe_video(uid); });
}

void Session_PLAX::subscribe_audio() {
  post_to_media(quiet_media(), [](SessionMedia& media) { media.signalling().subscribe_audio(); });
}

void Session_PLAX::unsubscribe_audio() {
  post_to_media(quiet_media(), [](SessionMedia& media) { media.signalling().unsubscribe_audio(); });
}

void Session_PLAX::set_voip_mode(CallMode mode) {
  SessionMedia* media = running_media();
  if (!media) return;
  QosEncapLayer& qos = media->qos();
  if (qos.conditions().voip_mode == mode) return;
  session_->context().call_mode = mode;
  qos.set_voip_mode(mode);
  ELOG(kInfo, "[VOIP]set mode: %d   pace_send_and_bandwidth_detect_flag %d", static_cast<int>(mode),
       qos.conditions().pacing() ? 1 : 0);
  qos.update_pacing(PacingEvent::kCallModeChanged);
}

void Session_PLAX::set_audience_mode(bool audience) {
  SessionMedia* media = running_media();
  if (!media) return;
  QosEncapLayer& qos = media->qos();
  if (qos.conditions().audience_mode == audience) return;
  session_->context().audience = audience;
  qos.set_audience_mode(audience);
  ELOG(kInfo, "set audience mode:%d", audience ? 1 : 0);
  qos.update_pacing(PacingEvent::kAudienceChanged);
}

void Session_PLAX::set_video_rate_threshold(int32_t max_kbps) {
  if (SessionMedia* media = running_media()) media->qos().set_video_rate_threshold(max_kbps);
}

void Session_PLAX::set_video_encode_info(VideoSimulcastRes layer, uint32_t real_bitrate,
                                         uint32_t encode_frame_rate, uint32_t jump_frame_rate) {
  if (SessionMedia* media = running_media()) {
    const uint32_t ssrc = media->qos().get_ssrc_by_simulcast_res(layer);
    if (ssrc == 0) ELOG(kError, "[VOIP]set_video_encode_info error. not find video_simulcast_res");
    media->qos().set_video_encode_info(real_bitrate, encode_frame_rate, jump_frame_rate, ssrc);
  }
}

uint32_t Session_PLAX::get_set_bitrate_by_resolution(VideoSimulcastRes layer,
                                                     const qal::VoVideoProfile& profile) {
  SessionMedia* media = running_media();
  return media ? media->qos().get_set_bitrate_by_resolution(profile, layer) : 0;
}

void Session_PLAX::enable_video_jitterbuffer(uint64_t uid, bool enable) {
  if (SessionMedia* media = running_media()) media->enable_video_jitter_buffer(uid, enable);
}

void Session_PLAX::video_jb_call(uint64_t uid) {
  if (SessionMedia* media = running_media()) media->mark_key_frame_request(uid);
}

bool Session_PLAX::is_logged_in() const {
  return session_ && session_->context().logged_in;
}

SessionIpInfo Session_PLAX::ip_info() const {
  return is_logged_in() ? session_->route().ip_info() : SessionIpInfo();
}

NetstatInfo Session_PLAX::get_tx_report() const {
  return is_logged_in() && media_ ? media_->statistics().tx_report() : NetstatInfo();
}

RxReportInfo Session_PLAX::get_rx_report(uint64_t uid) {
  return is_logged_in() && media_ ? media_->statistics().rx_report(uid) : RxReportInfo();
}

QualityReport Session_PLAX::get_quality_report() const {
  return media_ ? media_->statistics().quality_report() : QualityReport();
}

SessionTraffic Session_PLAX::traffic() const {
  if (!session_) return {};
  const UdpTestSock& socket = session_->route().socket();
  return {socket.bytes_sent(), socket.bytes_received()};
}

std::optional<VideoSimulcastRes> Session_PLAX::subscribed_layer(uint64_t uid) const {
  return media_ ? media_->subscribed_layer(uid) : std::nullopt;
}

VideoJitterStatInfo Session_PLAX::get_video_jitter_stat(uint64_t uid) {
  if (!media_) return {};
  const auto buffer = media_->jitter_buffers().find(uid);
  return buffer ? buffer->stuck_report() : VideoJitterStatInfo();
}

VideoRecvStatInfo Session_PLAX::get_video_recv_stat(uint64_t uid) {
  if (!media_) return {};
  const auto buffer = media_->jitter_buffers().find(uid);
  return buffer ? buffer->get_statistics() : VideoRecvStatInfo();
}

SessionThreadPLAX* Session_PLAX::running_session() const {
  if (!engine_started()) return nullptr;
  if (!session_) {
    ELOG_BOTH(kInfo, "[VOIP]Engine is null,can't do anything!");
    return nullptr;
  }
  if (session_->context().logouting) {
    ELOG_BOTH(kInfo, "[VOIP]Engine is logouting,can't do anything!");
    return nullptr;
  }
  return session_.get();
}

SessionThreadPLAX* Session_PLAX::quiet_session() const {
  return session_ && !session_->context().logouting ? session_.get() : nullptr;
}

}  // namespace plax
