#pragma once

#include <plax/engine.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "sdk/call/call_codes.h"
#include "sdk/call/call_report_log.h"
#include "sdk/call/login_state.h"
#include "sdk/call/pub_sub_control.h"
#include "sdk/call/video_chat_info.h"
#include "sdk/call/voip_client.h"
#include "sdk/cloud/compat_key_table.h"
#include "sdk/cloud/report_records.h"

namespace plax {

// The controller of one call: it configures and owns the media engine, connects the call's media to
// it, and turns its events into the call's.
//
// The thread rules are VoipClient's: the engine's callbacks are moved to the call's thread
// (thread_id::kVoipClient), where all login and publish state lives. The destructor closes the
// recordings and logs out, which may take about three seconds.
class VoipControlUtil final : private IClientChat, public VoipClient, private PubSubHost {
 public:
  // Starts nothing. `data_folder` takes the engine's log.
  VoipControlUtil(VideoChatInfo info, const Socks5ProxyInfo& proxy, const std::string& data_folder,
                  CallEvents events);
  ~VoipControlUtil() override;

  // Before CreateEngine, on the thread that made the object. All three are off by default.
  void SetAutoPubSubVideo(bool publish, bool subscribe);
  void SetAutoSubAudio(bool subscribe);

  // Starts the login. `on_connect` follows; with PLAX_CHAT_START_FAILED when no engine was made.
  void CreateEngine();
  // False without an engine; otherwise `on_connect` follows.
  bool ReloginClientSession();

  // Fixed at construction. Any thread.
  uint64_t uid() const { return config_.client_id; }
  uint64_t channel_id() const { return config_.channel_id; }
  const std::string& turn_token() const { return turn_token_; }

  bool IsBypassPushing() const { return config_.live.enabled && !config_.live.rtmp_url.empty(); }
  // On the call's thread. False for an empty address, for a member that is not the host, and
  // without an engine; the host keeps the address in the last case.
  bool UpdateRtmpUrl(const std::string& url);
  // Raises the running engine's log to its trace level (8), or back to the level the SDK log
  // level gives (7 for 6, else 6). A later engine keeps the configuration's level 6.
  void SetTraceLog(bool enable);

  void SetVoipMode(CallMode mode);
  CallMode voip_mode() const { return channel_mode_; }
  void SetAudience(bool audience) override;
  bool SetVideoQuality(int quality) override;
  void SetVideoFrameRate(int code) override;
  // 100,000 to 5,000,000 bit/s, or 0 for no limit; false for anything else.
  bool SetVideoBitrate(int bps);
  // A PLAXVideoEncodeMode from 1 to 3. A change is applied to the engine and to the encoders'
  // rates.
  void SetVideoAdaptiveStrategy(int strategy);
  // 0, 2, 3: 48 kHz in 20 ms packets; others 16 kHz in 60 ms packets.
  void SetAudioMode(int mode);

  // False when the call takes no video just now. Any thread.
  bool OnCaptureVideoFrame(const std::shared_ptr<const PicRegion>& picture);

  // Each answers `done` once, on the event thread, with a PLAXChatPubSubCode.
  void PublishVideo(const PubSubResultCallback& done);
  void UnpublishVideo(const PubSubResultCallback& done);
  void SubscribeVideo(uint64_t uid, VideoSimulcastRes layer, const PubSubResultCallback& done);
  void UnsubscribeVideo(uint64_t uid, const PubSubResultCallback& done);
  void SubscribeAudio(bool subscribe, const PubSubResultCallback& done);

  // For the report at the end of the call.
  ConnectCommonInfo GetConnectCommonInfo() const;

 private:
  class EngineSteps;

  // The set-up of the constructor.
  void ApplyServerConfig(VideoChatInfo& info);
  void FillEngineConfig(const VideoChatInfo& info, const std::string& data_folder);
  void ReportServerRecordFeatures();
  void ResetQosInfo();
  // Sets the audio encoder up for the codec agreed on with the peer, at the first login of a
  // meeting or when a two-party call meets its peer; again when a new peer calls for another setup.
  void InitAudioEncodeParam();
  void Clear();
  // While media flow: each sender asks anew for the rate of its layer at its size.
  void ResetSenderBitrates();

  // On the call's thread.
  void OnLoginResult(LoginResInfo result);
  void OnSelfReloginResult(LoginResInfo result);
  void OnDisconnect(DisconnectReason reason);
  void OnNetIpChange(std::string address, bool force);
  void OnPeerConnected(ConnectInfo peer);
  void HandlePeopleJoin(uint64_t uid, PeopleJoinInfo info);
  void HandlePeopleLeave(uint64_t uid, LeaveType type);
  void OnKeyFrameRequestOnCallThread(VideoSimulcastRes layer);
  void SendVideoFrameOnCallThread(const OutgoingVideoFrame& frame);
  void ReportConnect(int code, const LoginResInfo* result = nullptr);
  void ReportRxTxInfo(std::vector<RxTxSample> samples, int connect_state);
  // Runs `task` on the call's thread while this object lives.
  template <typename Task>
  void PostToCallThread(Task task);
  bool engine_ready() const { return engine_ready_ && GetQalImpl() != nullptr; }

  // The engine's sink.
  void onLoginCallback(const LoginResInfo& result) override;
  void onSelfReLogin(const LoginResInfo& result) override;
  void onConnectCallback(const ConnectInfo& peer) override;
  void onDisconnectCallback(DisconnectReason reason) override;
  void onSessionNotifyCallback() override;
  void onPeopleJoinCallback(uint64_t uid, const PeopleJoinInfo& member) override;
  void onPeopleLeaveCallback(uint64_t uid, LeaveType type) override;
  void onLogoutCallback() override;
  void onAudioPacketCallback(uint64_t uid, uint32_t packet_id, uint32_t size, uint32_t frame_type,
                             int codec_type, uint32_t sample_rate_index, uint16_t level) override;
  void onAudioEncodedCallback(int length_ms, int size) override;
  void onEngineLogCallback(uint32_t level, const char* file, uint32_t line, const char* format,
                           va_list arguments) override;
  void onPublishResultCallback(const PerLayer<qal::VoVideoProfile>& layers, int code) override;
  void onUnpublishResultCallback(int code) override;
  void onSubscribeResultCallback(uint64_t uid, const VideoSimulcastRes& layer, int code) override;
  void onUnsubscribeResultCallback(uint64_t uid, const VideoSimulcastRes& layer, int code) override;
  void onRemotePublishCallback(uint64_t uid, std::list<VideoSimulcastRes> layers) override;
  void onRemoteUnpublishCallback(uint64_t uid) override;
  void onRemoteSubscribeCallback(std::list<qal::VoVideoRemoteSubInfo> layers) override;
  void onRemoteUnsubscribeCallback() override;
  void onSubscribeAudioResultCallback(int code) override;
  void onUnsubscribeAudioResultCallback(int code) override;

  // The client chat's upcalls.
  void OnVideoData(std::span<const uint8_t> frame, uint64_t uid, uint32_t frame_id,
                   uint32_t frame_kind, bool decode_only) override;
  void OnKeyFrameRequest(uint32_t cause, VideoSimulcastRes layer) override;
  void OnQosVideoLayer(uint32_t skip, uint32_t interval, VideoSimulcastRes layer) override;
  void OnTextNotify(const std::string& text, uint64_t uid, uint32_t kind) override;
  void OnProtocolIncompatible(uint32_t own_side) override;
  void OnP2pState(LinkType link) override;
  void OnNetstatChange(uint64_t uid, int16_t level, const NetstatInfo& report) override;
  void OnEchoNotify(NetType peer_net_type) override;
  void OnBandwidthNotify() override;
  void OnVideoBitrateChange(uint32_t kbps, int fps, float scale, VideoSimulcastRes layer) override;
  void OnRtmpStartResult(int code) override;
  void OnRtmpStopResult(int code) override;
  void OnReloginNotify(uint16_t live_code) override;
  void OnReloginRequest(const std::string& address, bool force) override;

  // What the call's media needs of the engine.
  void SendVideoFrame(OutgoingVideoFrame frame) override;
  void OnVideoEncodeSkipped(VideoSimulcastRes layer) override;
  int GetLayerBitrate(VideoSimulcastRes layer, PictureSize size, int fps) override;
  void SendAudioData(const AudioFrameInfo& info, PcmView pcm) override;
  bool GetEngineAudioData(uint64_t uid, AudioFrameInfo& info, std::span<int16_t> buffer,
                          bool play) override;
  bool IsAudioSubscribed() const override { return pub_sub_.audio_subscribed(); }
  void SetVideoReceiveEnabled(uint64_t uid, bool enable) override;
  void RequestRemoteKeyFrame(uint64_t uid) override;
  NetstatInfo GetNetstatInfo() override { return GetTxReportInfo(); }
  RxReportInfo GetRxReport(uint64_t uid) override { return GetRxReportInfo(uid); }
  bool GetAudioRecvStat(uint64_t uid, AudioRecvStatInfo& info) override;
  bool GetVideoRecvStat(uint64_t uid, VideoRecvStatInfo& info) override;
  VideoJitterStatInfo GetVideoJitterStat(uint64_t uid) override;

  // VoipClient's hooks.
  void InitPubSub() override { pub_sub_.InitPubSub(); }
  void OnMemberRemoved(uint64_t uid) override { pub_sub_.RemoveSubVideoState(uid); }
  void OnStaticInfo(RxTxSample sample) override;

  // What publishing depends on.
  PubSubEngine* pub_sub_engine() override;
  bool media_started() const override { return started(); }
  bool meeting() const override { return meeting_mode(); }
  CallMode channel_mode() const override { return channel_mode_; }
  bool audience() const override { return IsAudience(); }
  int published_simulcast_mode() const override { return simulcast_mode(); }
  qal::VoVideoProfile LayerProfile(VideoSimulcastRes layer) const override;
  VoipVideoSender* video_sender(VideoSimulcastRes layer) const override {
    return GetVideoSender(layer);
  }
  std::shared_ptr<VoipVideoReceiver> video_receiver(uint64_t uid) const override {
    return GetVideoReceiver(uid);
  }
  bool network_available() const override;
  void NotifyPubSub(PLAXChatPubSubNotifyType type, uint64_t uid, int code,
                    const std::string& data) override;

  std::string turn_token_;
  CompatKeyTable compat_;
  const std::unique_ptr<EngineSteps> engine_steps_;
  PubSubControl pub_sub_;
  LoginState login_;
  KeyFrameThrottle key_frames_;

  std::atomic<bool> engine_ready_ = false;
  std::atomic<bool> session_running_ = false;  // The audio encoder is set up: media may flow.
  std::atomic<CallMode> channel_mode_ = CallMode::kAudio;
  std::atomic<bool> p2p_direct_ = false;
  std::atomic<int64_t> media_start_ms_ = 0;
  std::atomic<int64_t> media_end_ms_ = 0;
  std::atomic<int> video_adaptive_strategy_ = PLAX_ENCODE_SHARP;
  bool gpl_ = true;
  int audio_encoder_list_ = kDefaultAudioCodecList;
  int audio_decoder_list_ = kDefaultAudioCodecList;
  int codec_type_ = kAudioCodecOpus;  // Negotiated with a two-party peer.
  NetType peer_net_type_ = NetType::kUnknown;
  struct AudioEncoderSetup {
    int codec_type = 0;
    AudioEncodeParam param;
    bool operator==(const AudioEncoderSetup&) const = default;
  };
  AudioEncoderSetup audio_encoder_setup_;  // What the engine was given last; the call's thread.

  CallReportLog reports_;
  int os_type_ = kClientTypePc;  // The kind of device, as the reports name it.
};

template <typename Task>
void VoipControlUtil::PostToCallThread(Task task) {
  ubrik::PostTask(thread_id::kVoipClient, MakeWeakClosure(std::move(task)));
}

}  // namespace plax
