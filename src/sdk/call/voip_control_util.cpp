/*
 * Builds a call from its description, creates and tunes the engine, and takes it all down again.
 * The constructor turns the call information, local files and the server's configuration into
 * settings, from which FillEngineConfig fills the configuration for the engine. CreateEngine then
 * marks the engine ready and applies the rate control parameters. InitAudioEncodeParam sets up the
 * audio encoder and marks the session running, the flag that lets captured and outgoing media
 * through. Clear goes the other way: media first, engine last.
 */
#include "sdk/call/voip_control_util.h"

#include "base/file_util.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "base/time_util.h"
#include "engine/qos/qos_params.h"
#include "engine/session/session_plax.h"
#include "media/codec/audio/audio_code_tables.h"
#include "media/codec/video/x264_load.h"
#include "sdk/call/video_sender.h"
#include "sdk/cloud/compat_manager.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/session_mock_config.h"
#include "sdk/config/plax_config.h"

namespace plax {
namespace {

// What this client tells a two-party peer of itself: the largest resolution class it takes, to
// which the peer sizes its pictures, and its screen class.
constexpr uint16_t kLargestResolutionClass = 11;
constexpr uint16_t kScreenClass = 4;

// The start kind that the engine is given: an application on the tarsel SDK, or one on this
// library alone.
constexpr int16_t kAppTypeTarselSdk = 2;
constexpr int16_t kAppTypeStandalone = 3;

// The session's own log levels: normal, detailed (when the library logs in detail) and the trace
// of the session mock configuration.
constexpr uint32_t kSessionLogNormal = 6;
constexpr uint32_t kSessionLogDetail = 7;
constexpr uint32_t kSessionLogTrace = 8;

// The audio encoder starts at this share of the bitrate chosen for the call.
constexpr double kEncoderBitrateShare = 0.8;

// A network type code of the test file, which names the network that the engine assumes.
NetType net_type_of(int code) {
  // A bare cast could yield a number that the enumeration does not name. Only the four types
  // listed pass; the rest become unknown.
  switch (static_cast<NetType>(code)) {
    case NetType::k3G:
    case NetType::kWifi:
    case NetType::k2G:
    case NetType::k4G:
      return static_cast<NetType>(code);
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
  // Dereferenced without a test. pub_sub_engine() hands these steps out only while the engine is
  // ready, so they should be asked for anew each time and not kept.
  qal::VoMediaEngine& engine() { return *owner_.GetQalImpl(); }
  // The owner holds this object through engine_steps_, so the reference stays valid as long as the
  // steps exist.
  VoipControlUtil& owner_;
};

// The order of the steps matters. ApplyServerConfig may rewrite the call information, which is why
// it is taken by value, and may limit the quality, so it runs before either is used. Audio mode,
// bitrate and strategy must be set before FillEngineConfig reads them.
VoipControlUtil::VoipControlUtil(VideoChatInfo info, const Socks5ProxyInfo& proxy,
                                 const std::string& data_folder, CallEvents events)
    : VoipClient(info.meeting_mode, std::move(events)),
      turn_token_(info.turn_token),
      engine_steps_(std::make_unique<EngineSteps>(*this)),
      pub_sub_(*this),
      login_([this] { return ReloginClientSession(); }) {
  // With 0 or less the client keeps its own list of codecs, which OnPeerConnected later matches
  // with the peer's.
  if (info.audio_parameter_enc > 0) {
    log_info("audio_parameter_enc_info change {0} -> {1}", audio_encoder_list_,
             info.audio_parameter_enc);
    audio_encoder_list_ = info.audio_parameter_enc;
  }
  SetVoipMode(info.chat_mode == PLAX_CHAT_VIDEO ? CallMode::kVideo : CallMode::kAudio);
  SetAudience(info.viewer_mode);
  SetAutoRotateRemoteVideo(info.rotate_remote_video);
  // The base class's version is enough here: no session runs yet whose sender bitrates would have
  // to follow.
  VoipClient::SetVideoFrameRate(info.frame_rate);
  compat_ = CompatMng::GetInstance()->KeysForCall(info.grey);
  ApplyServerConfig(info);

  // Stays at -1 unless the test file holds a net_type. Only a number above 0 replaces the Wi-Fi
  // type that is assumed further down.
  int test_net_type = -1;
  if (const auto test = json::parse_object(ReadAppFile("plax_test.txt"))) {
    if (const auto value = json::convert<int>(json::member(*test, "net_type"))) {
      test_net_type = *value;
    }
  }
  reports_.set_waits(info.request_time, info.signalling_time, info.start_time);
  os_type_ = info.os_type;

  // Sets the sample rate index that FillEngineConfig copies into config_.
  SetAudioMode(info.audio_mode);
  const ClientSettings client = PLAXConfig::GetInstance()->client();
  // Several layers are sent only in a meeting that does not use the screen encode mode; elsewhere
  // the client's setting gives way to off.
  const int simulcast = info.meeting_mode && info.v_encode_mode != PLAX_ENCODE_SCREEN
                            ? client.simulcast_mode
                            : PLAX_SIMULCAST_OFF;
  log_info("Publish Video Simulcast Mode : set {0},real : {1}", client.simulcast_mode, simulcast);
  settings().video.simulcast_mode = simulcast;
  pub_sub_.preferred_layer = client.preferred_layer;
  // With two layers the 176x144 quality is raised to 352x288; every other combination keeps the
  // quality asked for.
  const int quality =
      simulcast == PLAX_SIMULCAST_TWO_LAYERS && info.video_quality == PLAX_QUALITY_176X144
          ? PLAX_QUALITY_352X288
          : info.video_quality;
  // Again the base class's version, since the senders get their size limits in the loop at the end
  // of the constructor.
  VoipClient::SetVideoQuality(quality);
  SetVideoBitrate(info.max_video_rate);
  SetVideoAdaptiveStrategy(info.v_encode_mode);
  FillEngineConfig(info, data_folder);
  SetCustomAudio(info.custom_audio);
  SetCustomVideo(info.custom_video);
  SetVideoFrameDestScaleType(info.frame_scale_type);

  config_.use_socks5 = !proxy.address.empty();
  config_.socks5 = proxy;
  config_.net_type = test_net_type > 0 ? net_type_of(test_net_type) : NetType::kWifi;
  config_.server_cc = static_cast<uint32_t>(info.server_sub_fb_stategy);
  // Runs once frame rate, simulcast mode and quality are settled, because the size limit of each
  // layer follows from them.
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
  // Runs while the members that it reads for its last reports still exist.
  Clear();
}

// A local plax_config.txt that is not empty replaces the server's text as a whole. A value
// overrides its default only if the lookup yields one, so text that does not parse leaves the
// defaults standing, among them gpl_ as true and recording as not allowed.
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
      if (const auto limit = json::find_exact<int>(*root, "quality_level_limit")) {
        // A limit of 0 is not applied: it is logged as an error and the present limit stays.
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
  // Outside a meeting, recording needs an explicit true under net.record, so a missing or
  // unreadable configuration switches off both kinds. A meeting keeps the flags that it came with.
  if (!record_allowed && !info.meeting_mode) {
    info.record = false;
    info.video_record = false;
  }
}

// Reads the call mode, sample rate, bitrate limit, compat_ and gpl_, so all of these must be set
// before. A setting changed afterwards does not reach config_ by itself; its setter has to write
// it there, as SetVoipMode and SetAudience do.
void VoipControlUtil::FillEngineConfig(const VideoChatInfo& info, const std::string& data_folder) {
  log_info("sturn_list:{0}, turn_list:{1}, proxy_list:{2}, detect_list:{3},reproxy_list:{4}",
           info.sturn_list.size(), info.turn_list.size(), info.proxy_list.size(),
           info.detect_list.size(), info.reproxy_list.size());
  EventTrackStatistic::GetInstance()->SetUid(static_cast<uint64_t>(info.uid));
  SetMemberAccounts(info.uid_accounts);

  const ClientSettings client = PLAXConfig::GetInstance()->client();
  uint32_t level = client.log_level >= static_cast<int>(SdkLogLevel::kDetail) ? kSessionLogDetail
                                                                              : kSessionLogNormal;
  if (PLAXSessionMockConfig::GetInstance()->settings().enable_engine_log_trace) {
    level = kSessionLogTrace;
  }
  config_.log_name = "plax_chat_session";
  config_.log_dir = data_folder;
  config_.log_level = level;
  log_info("{0} {1}, level {2}", "session log", config_.log_name, level);
  settings().video.prefer_x264 = gpl_;

  // Without a channel token the channel's number in decimal takes its place.
  config_.token = info.channel_token.empty() ? std::to_string(static_cast<uint64_t>(info.cid))
                                             : info.channel_token;
  config_.client_id = static_cast<uint64_t>(info.uid);
  config_.channel_id = static_cast<uint64_t>(info.cid);
  config_.app_type = info.tarsel_sdk ? kAppTypeTarselSdk : kAppTypeStandalone;
  config_.punching = info.p2p_connect;
  // Sent to the peer, whose own values of this kind arrive in OnPeerConnected. The decoder list is
  // used, as it states what this side can receive.
  config_.capabilities = {.audio_codec_list = static_cast<uint16_t>(audio_decoder_list_),
                          .video_size = kLargestResolutionClass,
                          .screen = kScreenClass};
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
  // A limit of 0 stands for none and becomes 5000, the highest that SetVideoBitrate accepts, while
  // 1,500,000 becomes 1500.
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
  // Reads config_.live and config_.record, so both must be filled by now.
  ReportServerRecordFeatures();

  // Writes the part of the connect record that is known before login. OnLoginResult adds code,
  // time and server address and sends the whole.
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

void VoipControlUtil::SetAutoPubSubVideo(bool publish, bool subscribe) {
  pub_sub_.SetAutoPubSubVideo(publish, subscribe);
}

void VoipControlUtil::SetAutoSubAudio(bool subscribe) {
  pub_sub_.SetAutoSubAudio(subscribe);
}

// A failure is reported as a connect event and leaves engine_ready_ as it was, so methods that
// test it keep turning calls away.
void VoipControlUtil::CreateEngine() {
  if (IClientChat::CreateEngine() != 0 || !GetQalImpl()) {
    log_error("[QAL]Create VoMediaEngine Fail");
    ReportConnect(PLAX_CHAT_START_FAILED);
    return;
  }
  engine_ready_ = true;
  ResetQosInfo();
  const int max_bps = settings().video.max_bitrate_bps;
  // Applies a bitrate limit that was stored before there was an engine: 1,500,000 becomes 1500,
  // and no limit becomes -1.
  SetVideoRateThreshold(max_bps > 0 ? max_bps / 1000 : -1);
}

// Starts from the parameters that the session gives for the current strategy and overrides some
// with compat_ and the audio scene. Runs when the engine is created and after a change of
// strategy.
void VoipControlUtil::ResetQosInfo() {
  log_info("reset qos info");
  if (!session()) {
    log_error("get default qos fail! continue");
    return;
  }
  QosParams params =
      session()->set_encode_mode(static_cast<EncodeMode>(video_adaptive_strategy_.load()), false);
  const int audio_mode = settings().audio.scene;
  // Scenes 0 and 2 give 2. Scene 3 gives 3, or 2 if compat_ has audio_music_qos at 0. Every other
  // scene keeps 1.
  int audio_qos = 1;
  if (audio_mode == 0 || audio_mode == 2) audio_qos = 2;
  if (audio_mode == 3) audio_qos = compat_.audio_music_qos != 0 ? 3 : 2;
  params.modes.i_turnOffVideo = compat_.video_turn_off;
  params.modes.videoInitBitrateMode = compat_.video_init_bitrate_mode;
  params.modes.i_audioMode = audio_qos;
  params.modes.i_minKeepAudioMode = compat_.audio_min_keep_mode;
  params.modes.i_use_rtmp_arq = compat_.arq_mode;
  // Needs both the configuration's consent and a library that has in fact been loaded.
  params.video.x264 = gpl_ && X264Load::GetInstance()->loaded();
  session()->init_qos_param(params);
  log_info(
      "{0} qos_strategy {1}, video_init_bitrate_mode {2}, audio qos mode {3}(music open {4}), "
      "i_use_rtmp_arq {5}",
      "set qos param", video_adaptive_strategy_.load(), compat_.video_init_bitrate_mode, audio_qos,
      compat_.audio_min_keep_mode, compat_.arq_mode);
}

// Reached at login in a meeting and from OnPeerConnected. It may run again during the call, when a
// new codec, scene or network type gives another setup.
void VoipControlUtil::InitAudioEncodeParam() {
  const AudioEncoderSetup setup{
      codec_type_, ChooseAudioEncodeParam(codec_type_, settings().audio.scene, peer_net_type_,
                                          config_.live.enabled && compat_.live_hd_audio_60ms)};
  // The same setup again leaves the encoder alone, whose rate and frame length the engine's rate
  // control may have moved since.
  if (session_running_ && setup == audio_encoder_setup_) return;
  // Only the first run sets the start time, so a later change of setup does not shorten the
  // duration that onLogoutCallback works out.
  if (!session_running_) media_start_ms_ = time_ms_ftime();
  const AudioEncodeParam& param = setup.param;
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
    // The share is cut to whole kilobits before it is multiplied: 48 kbit/s gives 38.4, then 38,
    // and so 38,000 bits per second.
    const int32_t bitrate_bps =
        static_cast<int32_t>(param.bitrate_kbps * kEncoderBitrateShare) * 1000;
    // The engine takes an address and a size, so each value is first copied into a variable of
    // exactly 32 bits.
    const int32_t codec = codec_type_;
    const int32_t quality = param.quality_mode;
    engine->SetAudioParam(qal::kAudioBitrate, &bitrate_bps, sizeof bitrate_bps);
    engine->SetAudioParam(qal::kAudioCodecType, &codec, sizeof codec);
    engine->SetAudioParam(qal::kAudioQualityMode, &quality, sizeof quality);
  }
  audio_encoder_setup_ = setup;
  // Set last, so that paths which test the flag open only after the encoder's settings are in
  // place.
  session_running_ = true;
}

// The leftover samples are sent before anything is shut down, because ReportRxTxInfo still asks
// for the session's addresses. Only then do the media stop and the engine go.
void VoipControlUtil::Clear() {
  log_info("begin clear VoipControlUtil");
  // An end time that is already set stays, so clearing the call later does not lengthen it.
  if (media_end_ms_ == 0) media_end_ms_ = time_ms_ftime();
  StopAudioSend();
  if (auto rest = reports_.take_samples(); !rest.empty()) {
    ReportRxTxInfo(std::move(rest), LoginResInfo::kOk);
  }
  // The media go first: the recordings close while their members are still there, and no media
  // thread reaches the engine once it is destroyed.
  Shutdown();
  // Both flags fall before the engine is destroyed, so calls that test them turn back and do not
  // reach for it.
  session_running_ = false;
  engine_ready_ = false;
  // A result of 1 is logged as a forced stop; it does not change the rest of the clearing.
  const int result = DestroyEngine(0, 0, 0);
  if (result == 1) {
    log_error("client stop force");
  } else {
    log_info("stop_client success");
  }
  log_info("end clear VoipControlUtil");
  // Read after Shutdown, when the media have stopped, so that the summary covers the whole call.
  const VideoReceiveTotals& video = video_receive_totals();
  const AudioReceiveTotals& audio = audio_receive_totals();
  log_info(
      "{0}: rec_video {1}, send_video {2}, rec_audio {3}, send_audio {4}, video_id_out {5}, "
      "video_clear_buff {6}, call_idr {7}, rec_call_idr {8}",
      "packet info", video.received, totals().video_frames_sent.load(), audio.packets,
      totals().audio_packets_sent.load(), video.output, video.cleared, video.key_frame_requests,
      totals().key_frame_requests_received.load());
  LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
      .Printf("%s, video %f%%(%lld), audio %f%%(%lld)", "total freeze rate", video.freeze_percent(),
              static_cast<long long>(video.received), audio.freeze_percent(),
              static_cast<long long>(audio.frames));
}

// Null until the engine is ready and again after Clear, which tells pub_sub_ that no step can be
// asked for at the moment.
PubSubEngine* VoipControlUtil::pub_sub_engine() {
  return engine_ready() ? engine_steps_.get() : nullptr;
}

}  // namespace plax
