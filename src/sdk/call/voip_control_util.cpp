#include "sdk/call/voip_control_util.h"

#include <cstdio>

#include "base/engine_log.h"
#include "base/file_util.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "base/system_info.h"
#include "base/thread/post_task.h"
#include "base/time_util.h"
#include "engine/qos/qos_params.h"
#include "engine/session/session_plax.h"
#include "media/codec/audio/audio_code_tables.h"
#include "media/codec/video/x264_load.h"
#include "sdk/call/video_receiver.h"
#include "sdk/call/video_sender.h"
#include "sdk/cloud/compat_manager.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/report_manager.h"
#include "sdk/cloud/session_mock_config.h"
#include "sdk/config/plax_config.h"

namespace plax {
namespace {

constexpr size_t kEngineLogLineBytes = 2048;

SdkLogLevel sdk_level_of_engine(uint32_t level) {
  if (level <= 2) return SdkLogLevel::kError;  // Fatal to critical have no level of their own.
  if (level == 3) return SdkLogLevel::kError;
  if (level == 4) return SdkLogLevel::kWarning;
  if (level == 7) return SdkLogLevel::kDetail;
  return SdkLogLevel::kInfo;
}

NetType net_type_of(int value) {
  switch (value) {
    case 1:
      return NetType::k3G;
    case 2:
      return NetType::kWifi;
    case 11:
      return NetType::k2G;
    case 12:
      return NetType::k4G;
    default:
      return NetType::kUnknown;
  }
}

}  // namespace

// The engine's publish and subscribe steps, as PubSubControl asks for them.
class VoipControlUtil::EngineSteps final : public PubSubEngine {
 public:
  explicit EngineSteps(VoipControlUtil& owner) : owner_(owner) {}

  void PublishVideo(const PerLayer<qal::VoVideoProfile>& layers) override {
    engine().PublishVideo(layers);
  }
  void UnpublishVideo() override { engine().UnpublishVideo(); }
  int SubscribeVideo(uint64_t uid, VideoSimulcastRes layer) override {
    return engine().SubscribeVideo(uid, layer);
  }
  int UnsubscribeVideo(uint64_t uid) override { return engine().UnsubscribeVideo(uid); }
  int SubscribeAudio() override { return engine().SubscribeAudio(); }
  int UnsubscribeAudio() override { return engine().UnsubscribeAudio(); }

 private:
  qal::VoMediaEngine& engine() { return *owner_.GetQalImpl(); }
  VoipControlUtil& owner_;
};

template <typename Task>
void VoipControlUtil::PostToCallThread(Task task) {
  ubrik::PostTask(thread_id::kVoipClient, MakeWeakClosure(std::move(task)));
}

VoipControlUtil::VoipControlUtil(VideoChatInfo info, const Socks5ProxyInfo& proxy,
                                 const std::string& data_folder, CallEvents events)
    : VoipClient(info.meeting_mode, std::move(events)),
      turn_token_(info.turn_token),
      engine_steps_(std::make_unique<EngineSteps>(*this)),
      pub_sub_(*this),
      login_([this] { return ReloginClientSession(); }) {
  if (info.audio_parameter_enc > 0) {
    log_info("audio_parameter_enc_info change {0} -> {1}", audio_encoder_list_,
             info.audio_parameter_enc);
    audio_encoder_list_ = info.audio_parameter_enc;
  }
  SetVoipMode(info.chat_mode == PLAX_CHAT_VIDEO ? CallMode::kVideo : CallMode::kAudio);
  SetAudience(info.viewer_mode);
  SetAutoRotateRemoteVideo(info.rotate_remote_video);
  VoipClient::SetVideoFrameRate(info.frame_rate);
  compat_ = CompatMng::GetInstance()->KeysForCall(info.grey);
  ApplyServerConfig(info);

  int test_net_type = -1;
  if (const auto test = json::parse_object(ReadAppFile("plax_test.txt"))) {
    if (const auto value = json::convert<int>(json::member(*test, "net_type"))) {
      test_net_type = *value;
    }
  }
  reports_.set_waits(info.request_time, info.signalling_time, info.start_time);
  os_type_ = info.os_type;

  SetAudioMode(info.audio_mode);
  const ClientSettings client = PLAXConfig::GetInstance()->client();
  const int simulcast = info.meeting_mode && info.v_encode_mode != PLAX_ENCODE_SCREEN
                            ? client.simulcast_mode
                            : PLAX_SIMULCAST_OFF;
  log_info("Publish Video Simulcast Mode : set {0},real : {1}", client.simulcast_mode, simulcast);
  settings().video.simulcast_mode = simulcast;
  pub_sub_.preferred_layer = client.preferred_layer;
  const int quality =
      simulcast == PLAX_SIMULCAST_TWO_LAYERS && info.video_quality == PLAX_QUALITY_176X144
          ? PLAX_QUALITY_352X288
          : info.video_quality;
  VoipClient::SetVideoQuality(quality);
  SetVideoBitrate(info.max_video_rate);
  SetVideoAdaptiveStrategy(info.v_encode_mode);
  FillEngineConfig(info, data_folder);
  SetCustomAudio(info.custom_audio);
  SetCustomVideo(info.custom_video);
  SetVideoFrameDestScaleType(info.frame_scale_type);

  config_.use_socks5 = !proxy.address.empty();
  config_.socks5 = proxy;
  config_.net_type = net_type_of(test_net_type > 0 ? test_net_type : 2);
  config_.server_cc = static_cast<uint32_t>(info.server_sub_fb_stategy);
  ForEachVideoSender([this](VoipVideoSender& sender) {
    sender.set_frame_rate(settings().video.frame_rate);
    sender.set_scale(1.0f);
    sender.set_size_limit(settings().video.quality.GetSimulcastLayerSize(sender.layer()));
  });
  // The token is a secret; only its type is logged.
  log_info("set_encryption_info - encrypt type: {0}", info.stream_encrypt_type);
  encrypt_type_ = info.stream_encrypt_type;
  encrypt_key_ = info.stream_encrypt_token;
}

VoipControlUtil::~VoipControlUtil() {
  Clear();
}

void VoipControlUtil::ApplyServerConfig(VideoChatInfo& info) {
  if (std::string local = ReadAppFile("plax_config.txt"); !local.empty()) info.config = local;
  bool record_allowed = false;
  gpl_ = true;
  if (!info.config.empty()) {
    log_info("{0} {1}", "vchat config", info.config);
    if (const auto root = json::parse_object(info.config)) {
      const Json::Value& net = json::member(*root, "net");
      if (const auto p2p = json::exact<bool>(json::member(net, "p2p"))) info.p2p_connect = *p2p;
      if (const auto tunnel = json::exact<bool>(json::member(net, "dtunnel"))) {
        config_.tunnel = *tunnel;
      }
      if (const auto record = json::exact<bool>(json::member(net, "record"))) {
        record_allowed = *record;
      }
      const Json::Value& sdk = json::member(*root, "sdk");
      if (const auto gpl = json::exact<bool>(json::member(sdk, "gpl"))) gpl_ = *gpl;
      if (const auto limit = json::convert<int>(json::member(*root, "quality_level_limit"))) {
        if (*limit != 0) {
          settings().video.quality.set_limit(*limit);
          log_info("{0} {1}", "server config video quality limit", *limit);
        } else {
          log_error("{0} fail!!config {1},local {2}", "server config video quality limit", 0,
                    settings().video.quality.limit());
        }
      }
    }
  }
  if (!record_allowed && !info.meeting_mode) {
    info.record = false;
    info.video_record = false;
  }
}

void VoipControlUtil::FillEngineConfig(const VideoChatInfo& info, const std::string& data_folder) {
  log_info("sturn_list:{0}, turn_list:{1}, proxy_list:{2}, detect_list:{3},reproxy_list:{4}",
           info.sturn_list.size(), info.turn_list.size(), info.proxy_list.size(),
           info.detect_list.size(), info.reproxy_list.size());
  EventTrackStatistic::GetInstance()->SetUid(static_cast<uint64_t>(info.uid));
  SetMemberAccounts(info.uid_accounts);

  const ClientSettings client = PLAXConfig::GetInstance()->client();
  uint32_t level = client.log_level >= 6 ? 7 : 6;
  if (PLAXSessionMockConfig::GetInstance()->settings().enable_engine_log_trace) level = 8;
  config_.log_name = "plax_chat_session";
  config_.log_dir = data_folder;
  config_.log_level = level;
  log_info("{0} {1}, level {2}", "session log", config_.log_name, level);
  settings().video.prefer_x264 = gpl_;

  config_.token = info.channel_token.empty() ? std::to_string(static_cast<uint64_t>(info.cid))
                                             : info.channel_token;
  config_.client_id = static_cast<uint64_t>(info.uid);
  config_.channel_id = static_cast<uint64_t>(info.cid);
  config_.app_type = info.tarsel_sdk ? 2 : 3;
  config_.punching = info.p2p_connect;
  config_.capabilities.audio_codec_list = static_cast<uint16_t>(audio_decoder_list_);
  config_.call_mode = channel_mode_;
  config_.audience = info.viewer_mode;
  config_.client_type = info.os_type;
  config_.os_type = info.os_type;
  config_.meeting = info.meeting_mode;
  config_.record = {info.record, info.video_record, info.record_type, info.r_host_speaker};
  config_.relays.turn_addrs = info.turn_list;
  config_.relays.proxy_addrs = info.proxy_list;
  config_.relays.reproxy_addrs = info.reproxy_list;
  config_.relays.use_proxy = !info.proxy_list.empty();
  config_.live = {info.bypass_rtmp,
                  info.rtmp_record,
                  info.rtmp_url,
                  info.bypass_is_host,
                  static_cast<uint32_t>(info.split_mode),
                  info.custom_layout};
  settings().video.live_frame_rate = info.bypass_rtmp;
  config_.audio_sample_index = static_cast<uint16_t>(settings().audio.sample_rate_index.load());
  config_.source_index = static_cast<uint8_t>(info.source);
  config_.keys = PLAXConfig::GetInstance()->service().engine_keys();
  const int max_kbps = settings().video.max_bitrate_bps / 1000;
  config_.rates.max_video_kbps = static_cast<uint32_t>(max_kbps < 100 ? 5000 : max_kbps);
  config_.rates.min_video_kbps = 100;
  config_.use_bbr = compat_.bwe_mode > 0;
  config_.audio_jitter_type = static_cast<uint32_t>(compat_.audio_jitter_type);
  config_.video_stuck_threshold_ms = static_cast<uint32_t>(compat_.video_stuck_threshold_ms);
  config_.audio_stuck_20ms_thd = static_cast<uint32_t>(compat_.audio_stuck_threshold_20ms_frames);
  config_.audio_stuck_60ms_thd = static_cast<uint32_t>(compat_.audio_stuck_threshold_60ms_frames);
  config_.av_sync = compat_.video_avsync_mode != 0;
  settings().video.freeze_threshold_ms = compat_.video_stuck_threshold_ms;
  ReportServerRecordFeatures();

  reports_.update_connect([&](ConnectCommonInfo& connect) {
    connect.uid = config_.client_id;
    connect.cid = config_.channel_id;
    connect.turn_addrs = info.turn_list;
    connect.proxy_addrs = info.proxy_list;
    connect.detect_addrs = info.detect_list;
    connect.meeting_mode = info.meeting_mode;
    connect.audio_record = info.record;
    connect.video_record = info.video_record;
    connect.record_type = info.record_type;
    connect.host_speaker = info.r_host_speaker;
    connect.qos_algorithm = config_.use_bbr ? "BBR" : "GCC";
  });
}

void VoipControlUtil::ReportServerRecordFeatures() {
  auto& track = *EventTrackStatistic::GetInstance();
  if (config_.live.is_host) {
    track.SetItem(TrackedFeature::kBypass, 1, static_cast<int>(config_.live.pos_mode) + 1);
  }
  track.SetItem(TrackedFeature::kServerRecordAudio, config_.record.audio);
  track.SetItem(TrackedFeature::kServerRecordVideo, config_.record.video);
  track.SetItem(TrackedFeature::kRecordModule, 1, config_.record.type);
}

void VoipControlUtil::SetAutoPubSubVideo(bool publish, bool subscribe) {
  pub_sub_.SetAutoPubSubVideo(publish, subscribe);
}

void VoipControlUtil::SetAutoSubAudio(bool subscribe) {
  pub_sub_.SetAutoSubAudio(subscribe);
}

void VoipControlUtil::CreateEngine() {
  if (IClientChat::CreateEngine() != 0 || !GetQalImpl()) {
    log_error("[QAL]Create VoMediaEngine Fail");
    ReportConnect(PLAX_CHAT_START_FAILED);
    return;
  }
  engine_ready_ = true;
  ResetQosInfo();
  const int max_bps = settings().video.max_bitrate_bps;
  SetVideoRateThreshold(max_bps > 0 ? max_bps / 1000 : -1);
}

void VoipControlUtil::ResetQosInfo() {
  log_info("reset qos info");
  if (!session()) {
    log_error("get default qos fail! continue");
    return;
  }
  QosParams params =
      session()->set_encode_mode(static_cast<EncodeMode>(video_adaptive_strategy_.load()), false);
  const int audio_mode = settings().audio.scene;
  int audio_qos = 1;
  if (audio_mode == 0 || audio_mode == 2) audio_qos = 2;
  if (audio_mode == 3) audio_qos = compat_.audio_music_qos != 0 ? 3 : 2;
  params.modes.i_turnOffVideo = compat_.video_turn_off;
  params.modes.videoInitBitrateMode = compat_.video_init_bitrate_mode;
  params.modes.i_audioMode = audio_qos;
  params.modes.i_minKeepAudioMode = compat_.audio_min_keep_mode;
  params.modes.i_use_rtmp_arq = compat_.arq_mode;
  params.video.x264 = gpl_ && X264Load::GetInstance()->loaded();
  session()->init_qos_param(params);
  log_info(
      "{0} qos_strategy {1}, video_init_bitrate_mode {2}, audio qos mode {3}(music open {4}), "
      "i_use_rtmp_arq {5}",
      "set qos param", video_adaptive_strategy_.load(), compat_.video_init_bitrate_mode, audio_qos,
      compat_.audio_min_keep_mode, compat_.arq_mode);
}

void VoipControlUtil::InitAudioEncodeParam() {
  if (session_running_) return;
  media_start_ms_ = time_ms_ftime();
  const AudioEncodeParam param =
      ChooseAudioEncodeParam(codec_type_, settings().audio.scene, peer_net_type_,
                             config_.live.enabled && compat_.live_hd_audio_60ms);
  settings().audio.sample_rate_index = param.sample_rate_index;
  settings().audio.frame_size_code = param.frame_size_code;
  log_info("audio encode {0}, rate {1}, size {2}", codec_type_,
           AacSampleRateFromIndex(param.sample_rate_index),
           AudioFrameSizeCodeToMs(param.frame_size_code));
  config_.rates.audio_max_kbps = static_cast<uint32_t>(param.bitrate_kbps);
  config_.rates.audio_min_kbps = static_cast<uint32_t>(param.min_kbps);
  config_.rates.rtt_base_ms = static_cast<uint32_t>(param.rtt_base_ms);
  config_.rates.rtt_default_ms = static_cast<uint32_t>(param.rtt_default_ms);
  log_info("{0}: {1}", "reset audio bitrate", param.bitrate_kbps);
  if (qal::VoMediaEngine* engine = GetQalImpl()) {
    const int32_t bitrate = static_cast<int32_t>(param.bitrate_kbps * 0.8);
    const int32_t codec = codec_type_;
    const int32_t quality = param.quality_mode;
    engine->SetAudioParam(qal::kAudioBitrate, &bitrate, sizeof bitrate);
    engine->SetAudioParam(qal::kAudioCodecType, &codec, sizeof codec);
    engine->SetAudioParam(qal::kAudioQualityMode, &quality, sizeof quality);
  }
  session_running_ = true;
}

void VoipControlUtil::Clear() {
  log_info("begin clear VoipControlUtil");
  if (media_end_ms_ == 0) media_end_ms_ = time_ms_ftime();
  StopAudioSend();
  if (auto rest = reports_.take_samples(); !rest.empty()) {
    ReportRxTxInfo(std::move(rest), LoginResInfo::kOk);
  }
  // The media go first: the recordings close while their members are still there, and no media
  // thread reaches the engine once it is destroyed.
  Shutdown();
  session_running_ = false;
  engine_ready_ = false;
  const int result = DestroyEngine(0, 0, 0);
  if (result == 1) {
    log_error("client stop force");
  } else {
    log_info("stop_client success");
  }
  log_info("end clear VoipControlUtil");
  const VideoReceiveTotals& video = video_receive_totals();
  const AudioReceiveTotals& audio = audio_receive_totals();
  log_info(
      "{0}: rec_video {1}, send_video {2}, rec_audio {3}, send_audio {4}, video_id_out {5}, "
      "video_clear_buff {6}, call_idr {7}, rec_call_idr {8}",
      "packet info", video.received, totals().video_frames_sent.load(), audio.packets,
      totals().audio_packets_sent.load(), video.output, video.cleared, video.key_frame_requests,
      totals().key_frame_requests_received.load());
  const double audio_rate =
      audio.frames > 0 ? static_cast<double>(audio.gap_frames) * 100 / audio.frames : 0;
  LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
      .Printf("%s, video %f%%(%lld), audio %f%%(%lld)", "total freeze rate", 0.0,
              static_cast<long long>(video.output), audio_rate,
              static_cast<long long>(audio.frames));
}

bool VoipControlUtil::ReloginClientSession() {
  log_info("relogin client session");
  qal::VoMediaEngine* engine = GetQalImpl();
  if (!engine_ready_ || !engine) return false;
  return engine->Relogin(1) == 0;
}

bool VoipControlUtil::UpdateRtmpUrl(const std::string& url) {
  if (url.empty() || !config_.live.is_host || !engine_ready() || !session()) return false;
  session()->update_rtmp_url(url);
  return true;
}

void VoipControlUtil::SetTraceLog(bool enable) {
  config_.log_level = 6;
  const uint32_t level = enable ? 8 : PLAXConfig::GetInstance()->client().log_level == 6 ? 7 : 6;
  if (session()) engine_logger().set_level(level);
}

void VoipControlUtil::SetVoipMode(CallMode mode) {
  config_.call_mode = mode;
  IClientChat::SetVoipMode(mode);
  channel_mode_ = mode;
  pub_sub_.CheckVideoPublish();
}

void VoipControlUtil::SetAudience(bool audience) {
  VoipClient::SetAudience(audience);
  config_.audience = audience;
  if (engine_ready() && session()) session()->set_audience_mode(audience);
  pub_sub_.CheckVideoPublish();
}

bool VoipControlUtil::SetVideoQuality(int quality) {
  if (!VoipClient::SetVideoQuality(quality)) return false;
  log_info("{0} {1}", "SetVideoQuality", quality);
  ForEachVideoSender([this](VoipVideoSender& sender) {
    sender.set_size_limit(settings().video.quality.GetSimulcastLayerSize(sender.layer()));
  });
  pub_sub_.CheckVideoPublish();
  return true;
}

void VoipControlUtil::SetVideoFrameRate(int code) {
  VoipClient::SetVideoFrameRate(code);
  if (!session_running_) return;
  const float fps = static_cast<float>(settings().video.frame_rate.load());
  ForEachVideoSender([fps](VoipVideoSender& sender) {
    const PictureSize size = sender.encode_size();
    if (size.width > 0 && size.height > 0) sender.ResetBitrate(size, fps);
  });
}

bool VoipControlUtil::SetVideoBitrate(int bps) {
  log_info("{0} {1}", "set video bitrate", bps);
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kVideoMaxEncodeBitrate, 1, bps);
  if (bps != 0 && (bps < 100'000 || bps > 5'000'000)) return false;
  settings().video.max_bitrate_bps = bps;
  if (engine_ready()) SetVideoRateThreshold(bps == 0 ? -1 : bps / 1000);
  return true;
}

void VoipControlUtil::SetVideoAdaptiveStrategy(int strategy) {
  const bool changed = video_adaptive_strategy_.exchange(strategy) != strategy;
  settings().video.encode_mode = strategy;
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kVideoAdaptiveStrategy, 1, strategy);
  if (changed && engine_ready()) ResetQosInfo();
}

void VoipControlUtil::SetAudioMode(int mode) {
  SetAudioScene(mode);
  const bool hd = mode == 0 || mode == 2 || mode == 3;
  settings().audio.frame_size_code = hd ? 1 : 3;
  settings().audio.sample_rate_index = hd ? 3 : 8;
}

bool VoipControlUtil::OnCaptureVideoFrame(const std::shared_ptr<const PicRegion>& picture) {
  if (!picture || picture->GetDataSize() == 0 || !session_running_ || IsAudience() ||
      channel_mode_ != CallMode::kVideo) {
    return false;
  }
  CallMediaTotals& counters = totals();
  ++counters.captured_frames;
  counters.capture_width = picture->width;
  counters.capture_height = picture->height;
  ForEachVideoSender([&](VoipVideoSender& sender) {
    if (sender.published() && !sender.OnVideoFrame(picture)) ++counters.refused_frames;
  });
  return true;
}

void VoipControlUtil::PublishVideo(const PubSubResultCallback& done) {
  pub_sub_.PublishVideo(done);
}

void VoipControlUtil::UnpublishVideo(const PubSubResultCallback& done) {
  pub_sub_.UnpublishVideo(done);
}

void VoipControlUtil::SubscribeVideo(uint64_t uid, VideoSimulcastRes layer,
                                     const PubSubResultCallback& done) {
  pub_sub_.SubscribeVideo(uid, layer, done);
}

void VoipControlUtil::UnsubscribeVideo(uint64_t uid, const PubSubResultCallback& done) {
  pub_sub_.UnsubscribeVideo(uid, done);
}

void VoipControlUtil::SubscribeAudio(bool subscribe, const PubSubResultCallback& done) {
  pub_sub_.SubscribeAudio(subscribe, done);
}

ConnectCommonInfo VoipControlUtil::GetConnectCommonInfo() const {
  ConnectCommonInfo info = reports_.connect();
  if (info.code == LoginResInfo::kOk && session_running_) {
    info.rx_quality = GetRecvQualityReport();
    info.tx_quality = GetExtraReport();
  }
  return info;
}

// ---- Login ----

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
    if (!result.audio_sample_legal) SetAudioMode(1);
    if (meeting_mode()) {
      new_peer_protocol_ = true;
      InitAudioEncodeParam();
    }
    // On this thread already: a publication that the engine reports next finds the media started.
    if (started()) {
      pub_sub_.ReloginInitPubSub();
    } else {
      Start();
    }
  }
  ReportConnect(result.code, &result);
}

void VoipControlUtil::OnSelfReloginResult(LoginResInfo result) {
  if (login_.OnSelfRelogin(result) == LoginState::Outcome::kReloggedIn) {
    pub_sub_.ReloginInitPubSub();
  } else {
    ReportConnect(PLAX_CHAT_DISCONNECTED);
  }
}

void VoipControlUtil::OnDisconnect(DisconnectReason reason) {
  if (const auto code = login_.OnDisconnect(reason, meeting_mode())) ReportConnect(*code);
}

void VoipControlUtil::OnNetIpChange(std::string address, bool force) {
  login_.OnNetIpChange(address, force);
}

void VoipControlUtil::OnPeerConnected(ConnectInfo peer) {
  log_info("{0} audio_codec:{1}(self {2}), video_codec:{3}, video_size:{4}", "p2p connect codec",
           peer.audio_codec_list, audio_encoder_list_, peer.video_codec, peer.video_size);
  log_info("other os: {0}, other screen: {1}, other_ver {2}", peer.other_os, peer.other_screen,
           peer.other_ver);
  peer_screen_ = peer.other_screen;
  codec_type_ = NegotiateAudioCodec(static_cast<uint16_t>(audio_encoder_list_),
                                    static_cast<uint16_t>(peer.audio_codec_list));
  peer_version_ = static_cast<int>(peer.other_ver);
  new_peer_protocol_ = peer.other_ver >= 12;
  settings().video.long_frame_head = new_peer_protocol_;
  peer_net_type_ = static_cast<int>(peer.other_net_type);
  if (settings().video.quality.LimitToPeer(static_cast<int>(peer.video_size))) {
    ForEachVideoSender([this](VoipVideoSender& sender) {
      sender.set_size_limit(settings().video.quality.GetSimulcastLayerSize(sender.layer()));
    });
    pub_sub_.CheckVideoPublish();
  }
  if (peer.other_ver < 24) SetAudioMode(1);
  if (peer.other_ver < 34) {
    ForEachVideoSender([](VoipVideoSender& sender) { sender.SetFixedKeyInterval(false); });
  }
  InitAudioEncodeParam();
}

void VoipControlUtil::HandlePeopleJoin(uint64_t uid, PeopleJoinInfo info) {
  if (info.rejoin) {
    log_warning("member rejoin : {0}", uid);
    return;
  }
  OnPeopleJoin(uid);
}

void VoipControlUtil::HandlePeopleLeave(uint64_t uid, LeaveType type) {
  pub_sub_.InternalUnsubscribeVideo(uid);
  OnPeopleLeave(uid, type);
}

// ---- The engine's sink: copied and moved to the call's thread ----

void VoipControlUtil::onLoginCallback(const LoginResInfo& result) {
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
  PostToCallThread([this] { ReportConnect(PLAX_CHAT_DISCONNECTED); });
}

void VoipControlUtil::onPeopleJoinCallback(uint64_t uid, const PeopleJoinInfo& member) {
  PostToCallThread([this, uid, member] { HandlePeopleJoin(uid, member); });
}

void VoipControlUtil::onPeopleLeaveCallback(uint64_t uid, LeaveType type) {
  PostToCallThread([this, uid, type] { HandlePeopleLeave(uid, type); });
}

void VoipControlUtil::onLogoutCallback() {
  LogoutInfo info;
  const int64_t start = media_start_ms_;
  const int64_t end = media_end_ms_ ? media_end_ms_.load() : time_ms_ftime();
  info.duration_ms = start > 0 && end > start ? static_cast<uint64_t>(end - start) : 0;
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

void VoipControlUtil::onAudioEncodedCallback(int /*length_ms*/, int size) {
  CallMediaTotals& counters = totals();
  ++counters.audio_packets_sent;
  ++counters.audio_frames;
  counters.audio_bytes += size;
}

void VoipControlUtil::onEngineLogCallback(uint32_t level, const char* /*file*/, uint32_t /*line*/,
                                          const char* format, va_list arguments) {
  const LogLine line(kLogSlotEngine, sdk_level_of_engine(level));
  if (!line.enabled() || !format) return;
  char text[kEngineLogLineBytes];
  va_list copy;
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
  OnVideoPacket(frame, uid, frame_id, decode_only);
}

void VoipControlUtil::OnKeyFrameRequest(uint32_t /*cause*/, VideoSimulcastRes layer) {
  PostToCallThread([this, layer] { OnKeyFrameRequestOnCallThread(layer); });
}

void VoipControlUtil::OnKeyFrameRequestOnCallThread(VideoSimulcastRes layer) {
  int rtt_ms = -1;
  if (session() && session()->is_logged_in()) rtt_ms = GetTxReportInfo().push_rtt_ms;
  if (!key_frames_.Allow(time_ms_ftime(), rtt_ms)) return;
  if (VoipVideoSender* sender = GetVideoSender(layer)) sender->ForceKeyFrame();
  ++totals().key_frame_requests_received;
}

void VoipControlUtil::OnQosVideoLayer(uint32_t skip, uint32_t interval, VideoSimulcastRes layer) {
  PostToCallThread([this, skip, interval, layer] {
    SetVideoDropFrame(skip != 0, static_cast<int>(interval), layer);
  });
}

void VoipControlUtil::OnTextNotify(const std::string&, uint64_t, uint32_t) {}

void VoipControlUtil::OnProtocolIncompatible(uint32_t own_side) {
  log_error("{0} {1}", "protocal_incompatible_callback", own_side);
  const int code = own_side == 0 ? PLAX_CHAT_PEER_INCOMPATIBLE : PLAX_CHAT_SELF_INCOMPATIBLE;
  PostToCallThread([this, code] { ReportConnect(code); });
}

void VoipControlUtil::OnP2pState(LinkType link) {
  p2p_direct_ = link == LinkType::kDirect;
  log_info("voip p2p stat {0} (4==p2p)", link);
}

void VoipControlUtil::OnNetstatChange(uint64_t uid, int16_t level, const NetstatInfo& /*report*/) {
  if (uid == config_.client_id) own_net_state_ = level;
  post_event(events().on_net_state, uid, static_cast<int>(level));
}

void VoipControlUtil::OnEchoNotify(NetType) {}

// A login time-out comes as a login result; nothing is wired to this.
void VoipControlUtil::OnBandwidthNotify() {}

void VoipControlUtil::OnVideoBitrateChange(uint32_t kbps, int fps, float scale,
                                           VideoSimulcastRes layer) {
  VoipVideoSender* sender = GetVideoSender(layer);
  if (!sender) return;
  if (sender->SetQosParam(kbps, fps, scale, settings().video.frame_rate)) {
    settings().video.SetFrameRate(fps);
  }
}

// Nothing asks the relay to start or stop a live push of its own accord.
void VoipControlUtil::OnRtmpStartResult(int) {}
void VoipControlUtil::OnRtmpStopResult(int) {}

void VoipControlUtil::OnReloginNotify(uint16_t live_code) {
  post_event(events().on_bypass_live_state, static_cast<int>(live_code));
}

void VoipControlUtil::OnReloginRequest(const std::string& address, bool force) {
  PostToCallThread([this, address, force] { OnNetIpChange(address, force); });
}

// ---- The media's way to the engine ----

void VoipControlUtil::SendVideoFrame(OutgoingVideoFrame frame) {
  PostToCallThread([this, frame = std::move(frame)] { SendVideoFrameOnCallThread(frame); });
}

void VoipControlUtil::SendVideoFrameOnCallThread(const OutgoingVideoFrame& frame) {
  if (!session_running_ || !engine_ready() || !session() || !session()->is_logged_in()) return;
  session()->send_video_packet(frame.data, {frame.layer, frame.key, frame.processing_ms});
  LayerCounters& layer = totals().layers[static_cast<size_t>(layer_index(frame.layer))];
  layer.last_width = frame.size.width;
  layer.last_height = frame.size.height;
  ++layer.frames_sent;
  layer.bits_sent += static_cast<int64_t>(frame.data.size()) * 8;
  ++totals().video_frames_sent;
}

void VoipControlUtil::OnVideoEncodeSkipped(VideoSimulcastRes layer) {
  PostToCallThread([this, layer] {
    if (session_running_) ++totals().layers[static_cast<size_t>(layer_index(layer))].frames_skipped;
  });
}

int VoipControlUtil::GetLayerBitrate(VideoSimulcastRes layer, PictureSize size, int fps) {
  if (!engine_ready() || !session()) return 0;
  return static_cast<int>(
      session()->get_set_bitrate_by_resolution(layer, {size.width, size.height, fps}));
}

void VoipControlUtil::SendAudioData(const AudioFrameInfo& info, PcmView pcm) {
  if (!session_running_ || IsAudience() || !engine_ready()) return;
  GetQalImpl()->SendAudioData(info, pcm);
}

bool VoipControlUtil::GetEngineAudioData(uint64_t uid, AudioFrameInfo& info,
                                         std::span<int16_t> buffer, bool play) {
  if (!engine_ready()) return false;
  int length_ms = static_cast<int>(info.length_ms);
  const bool ok = GetQalImpl()->GetAudioRecData(uid, &info, buffer, &length_ms, play) == 0;
  info.length_ms = static_cast<uint32_t>(std::max(0, length_ms));
  return ok;
}

void VoipControlUtil::SetVideoReceiveEnabled(uint64_t uid, bool enable) {
  if (engine_ready() && session()) session()->enable_video_jitterbuffer(uid, enable);
}

void VoipControlUtil::RequestRemoteKeyFrame(uint64_t uid) {
  if (!engine_ready() || !session()) return;
  const int wanted = pub_sub_.GetSubscribedVideoLayer(uid);
  const std::optional<VideoSimulcastRes> layer = session()->subscribed_layer(uid);
  if (!layer) {
    ELOG(kError, "[VOIP]request_keyframe error. not find client_id");
  } else if (layer_index(*layer) != wanted) {
    ELOG(kError, "[VOIP]request_keyframe error. not find video_simulcast_res");
  } else {
    session()->video_jb_call(uid);
  }
}

bool VoipControlUtil::GetAudioRecvStat(uint64_t uid, AudioRecvStatInfo& info) {
  return engine_ready() && GetQalImpl()->GetStatInfo(qal::kStatAudio, uid, &info, sizeof info) == 0;
}

bool VoipControlUtil::GetVideoRecvStat(uint64_t uid, VideoRecvStatInfo& info) {
  return engine_ready() && GetQalImpl()->GetStatInfo(qal::kStatVideo, uid, &info, sizeof info) == 0;
}

VideoJitterStatInfo VoipControlUtil::GetVideoJitterStat(uint64_t uid) {
  if (!engine_ready() || !session()) return {};
  return session()->get_video_jitter_stat(uid);
}

// ---- Reports ----

void VoipControlUtil::OnStaticInfo(RxTxSample sample) {
  if (engine_ready() && session()) {
    for (const auto& [layer, sent] : sample.sending.layers) {
      session()->set_video_encode_info(layer, static_cast<uint32_t>(sent.sent_kbps),
                                       static_cast<uint32_t>(sent.sent_fps),
                                       static_cast<uint32_t>(sent.skipped_fps));
    }
  }
  if (auto batch = reports_.add_sample(std::move(sample))) {
    ReportRxTxInfo(std::move(*batch), LoginResInfo::kOk);
  }
}

void VoipControlUtil::ReportRxTxInfo(std::vector<RxTxSample> samples, int connect_state) {
  RxTxInfo info;
  info.samples = std::move(samples);
  info.connect_state = connect_state;
  info.uid = config_.client_id;
  info.cid = config_.channel_id;
  info.push_url = config_.live.rtmp_url;
  const SessionIpInfo ip = GetIpInfo();
  if (!ip.turn_ip.empty()) info.turn_ip = ip.turn_ip;
  info.proxy_ip = ip.proxy_ip;
  info.device = GetClientTypeName(os_type_);
  info.p2p = p2p_direct_;
  info.live = config_.live.enabled;
  info.meeting = meeting_mode();
  info.simulcast_mode = PLAXConfig::GetInstance()->client().simulcast_mode;
  info.video_adaptive_strategy = video_adaptive_strategy_;
  info.compat = compat_;
  reports_.take_waits(info, time_ms_ftime());
  ReportMng::GetInstance()->ReportRxTxInfo(std::move(info));
}

// ---- What publishing depends on ----

PubSubEngine* VoipControlUtil::pub_sub_engine() {
  return engine_ready() ? engine_steps_.get() : nullptr;
}

qal::VoVideoProfile VoipControlUtil::LayerProfile(VideoSimulcastRes layer) const {
  const PictureSize size = settings().video.quality.GetSimulcastLayerSize(layer);
  return {size.width, size.height, settings().video.frame_rate};
}

bool VoipControlUtil::network_available() const {
  return IsNetworkAvailable();
}

void VoipControlUtil::NotifyPubSub(PLAXChatPubSubNotifyType type, uint64_t uid, int code,
                                   const std::string& data) {
  post_event(events().on_pub_sub_notify, type, uid, code, data);
}

}  // namespace plax
