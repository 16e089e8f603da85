// The media engine, for hosts that run a call without the C API: derive from plax::IClientChat,
// fill its configuration and call CreateEngine. A process runs one engine at a time, and a call of
// the C API counts as one.
//
// The order of the virtual operations is part of the library's binary interface.
#pragma once

#include <plax/engine_types.hpp>
#include <plax/export.h>

#include <cstdarg>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>

namespace plax {
class Session_PLAX;
}

namespace qal {

class VoMediaEngineImpl;

// The results of the engine's operations.
enum EngineResult : int {
  kEngineOk = 0,
  kEngineNotStarted = 1,
  kEngineStartFailed = 2,
  kEngineNoBuffer = 3,
  kEngineCannotSend = 5,
  kEngineAlreadyRunning = 6,
};

enum StatType : int {
  kStatAudio = 0,  // fills a plax::AudioRecvStatInfo, 21 words
  kStatVideo = 4,  // fills a plax::VideoRecvStatInfo, 26 words
};

enum AudioParam : int {
  kAudioCodecType = 1,  // 2 G.711 A-law, 3 G.722, 4 Opus, 5 iLBC
  kAudioQualityMode = 2,
  kAudioBitrate = 3,       // bit/s, handed to the encoder unchanged; 0 sets none
  kAudioEncodeLength = 4,  // ms
};

// A running engine. Any thread may call it. Requests to the relay return at once and are answered
// through the sink; once the logout has begun they are dropped.
class PLAX_API VoMediaEngine {
 public:
  VoMediaEngine();
  VoMediaEngine(const VoMediaEngine&);
  VoMediaEngine& operator=(const VoMediaEngine&);
  virtual ~VoMediaEngine();

  // Opaque outside the library.
  virtual plax::Session_PLAX* GetSessionHandle() = 0;

  virtual int Login() = 0;
  // The three playout figures go to the relay with the logout.
  virtual int Logout(uint32_t freeze, uint32_t gap, uint32_t timeout) = 0;
  // Starts over, as after a change of network, and is answered by `onLoginCallback`. `reason` is
  // not read.
  virtual int Relogin(uint32_t reason) = 0;

  // `type` is a StatType, which says what `record` points to. `record_size` is not read.
  virtual int GetStatInfo(int type, uint64_t uid, void* record, uint32_t record_size) = 0;

  // Takes `*length_ms` of a member's decoded audio. `info` and `*length_ms` are set to what came.
  // Without `play` the audio is consumed but may be left silent. With `info->skip_pull` set it
  // takes nothing and returns kEngineOk.
  virtual int GetAudioRecData(uint64_t uid, plax::AudioFrameInfo* info, std::span<int16_t> buffer,
                              int* length_ms, bool play) = 0;
  // Mono PCM, in real time.
  virtual int SendAudioData(const plax::AudioFrameInfo& frame, std::span<const int16_t> pcm) = 0;
  // `type` is an AudioParam; others are ignored. `value_size` is not read.
  virtual int SetAudioParam(int type, const int32_t* value, uint32_t value_size) = 0;

  // Does nothing.
  virtual int Reserved(uint32_t, uint32_t) = 0;

  // Replaces the set of layers that we offer.
  virtual void PublishVideo(const plax::PerLayer<VoVideoProfile>& layers) = 0;
  virtual void UnpublishVideo() = 0;
  virtual int SubscribeVideo(uint64_t uid, plax::VideoSimulcastRes layer) = 0;
  virtual int UnsubscribeVideo(uint64_t uid) = 0;
  // The audio of all members.
  virtual int SubscribeAudio() = 0;
  virtual int UnsubscribeAudio() = 0;

  // Before the login. `type` is a PLAXChatEncryptType.
  virtual void SetEncryption(int type, const std::string& key) = 0;
};

// What an engine reports. The calls come on the engine's threads, several at a time, and must not
// destroy the engine. A publish or subscribe `code` is 0 for success and -1 for failure.
class PLAX_API VoMediaEngineSink {
 public:
  VoMediaEngineSink();
  VoMediaEngineSink(const VoMediaEngineSink&);
  VoMediaEngineSink& operator=(const VoMediaEngineSink&);
  virtual ~VoMediaEngineSink();

  virtual void onLoginCallback(const plax::LoginResInfo& result) = 0;
  // The engine has logged in again by itself.
  virtual void onSelfReLogin(const plax::LoginResInfo& result);
  // The other side of a two-party call has answered.
  virtual void onConnectCallback(const plax::ConnectInfo& peer) = 0;
  virtual void onDisconnectCallback(plax::DisconnectReason reason) = 0;
  // The session has failed for good. This version never calls it.
  virtual void onSessionNotifyCallback() = 0;
  virtual void onPeopleJoinCallback(uint64_t uid, const plax::PeopleJoinInfo& member) = 0;
  virtual void onPeopleLeaveCallback(uint64_t uid, plax::LeaveType type) = 0;
  virtual void onLogoutCallback() = 0;

  virtual void onAudioPacketCallback(uint64_t uid, uint32_t packet_id, uint32_t size,
                                     uint32_t frame_type, int codec_type,
                                     uint32_t sample_rate_index, uint16_t level) = 0;
  // Inside SendAudioData, for each packet that it completes.
  virtual void onAudioEncodedCallback(int length_ms, int size) = 0;
  // With `forward_log`. `arguments` may be read once; va_copy it for more.
  virtual void onEngineLogCallback(uint32_t level, const char* file, uint32_t line,
                                   const char* format, va_list arguments) = 0;

  virtual void onPublishResultCallback(const plax::PerLayer<VoVideoProfile>& layers, int code);
  virtual void onUnpublishResultCallback(int code);
  virtual void onSubscribeResultCallback(uint64_t uid, const plax::VideoSimulcastRes& layer,
                                         int code);
  virtual void onUnsubscribeResultCallback(uint64_t uid, const plax::VideoSimulcastRes& layer,
                                           int code);
  virtual void onRemotePublishCallback(uint64_t uid, std::list<plax::VideoSimulcastRes> layers);
  virtual void onRemoteUnpublishCallback(uint64_t uid);
  // All our layers that somebody subscribes to.
  virtual void onRemoteSubscribeCallback(std::list<VoVideoRemoteSubInfo> layers);
  virtual void onRemoteUnsubscribeCallback();
  virtual void onSubscribeAudioResultCallback(int code);
  virtual void onUnsubscribeAudioResultCallback(int code);

  // `gap_ms` is the time since the stream's previous frame.
  virtual void onFrameSendElapsedTime(plax::VideoSimulcastRes layer, VoMSenderDelay delay,
                                      uint32_t size, uint64_t gap_ms);
  virtual void onFrameReceiveElapsedTime(uint64_t uid, VoMReceiverDelay delay, uint32_t size,
                                         uint64_t gap_ms);
};

}  // namespace qal

namespace plax {

// Owns an engine and is its sink. CreateEngine, DestroyEngine and copying must not overlap with any
// other use of the object, and must not come from a callback.
//
// A derived class calls DestroyEngine in its destructor: until then the engine may call it.
class PLAX_API IClientChat : public qal::VoMediaEngineSink {
 public:
  IClientChat();
  // A copy names the same engine, but only the object that created an engine destroys it. The copy
  // must not be used to reach the engine after that.
  IClientChat(const IClientChat& other);
  IClientChat& operator=(const IClientChat& other);
  ~IClientChat() override;

  // A complete frame of a member, its head included. A `decode_only` frame is not to be shown.
  virtual void OnVideoData(std::span<const uint8_t> frame, uint64_t uid, uint32_t frame_id,
                           uint32_t frame_kind, bool decode_only) = 0;
  virtual void OnKeyFrameRequest(uint32_t cause, VideoSimulcastRes layer) = 0;
  // Start or stop skipping frames: the next (`interval` 0), all (1), or all but one in `interval`.
  virtual void OnQosVideoLayer(uint32_t skip, uint32_t interval, VideoSimulcastRes layer) = 0;
  // This version never calls it.
  virtual void OnTextNotify(const std::string& text, uint64_t uid, uint32_t kind) = 0;
  // `own_side` is 0 when the peer is too old. This version never calls it.
  virtual void OnProtocolIncompatible(uint32_t own_side) = 0;
  virtual void OnP2pState(LinkType link) = 0;
  // `level` is a PLAXChatNetStatus; `uid` may be our own.
  virtual void OnNetstatChange(uint64_t uid, int16_t level, const NetstatInfo& report) = 0;
  // The peer of a two-party call has changed its network.
  virtual void OnEchoNotify(NetType peer_net_type) = 0;
  // The login has timed out. This version says so through `onLoginCallback` alone.
  virtual void OnBandwidthNotify() = 0;
  // New targets for a layer's encoder; `scale` applies to its width and height.
  virtual void OnVideoBitrateChange(uint32_t kbps, int fps, float scale,
                                    VideoSimulcastRes layer) = 0;
  // The relay's push of the call to a live address: its start, its stop, and its state meanwhile.
  virtual void OnRtmpStartResult(int code) = 0;
  virtual void OnRtmpStopResult(int code) = 0;
  virtual void OnReloginNotify(uint16_t live_code) = 0;
  // The relay sees us at `address`. With `force`, or if that is news, the host should Relogin.
  virtual void OnReloginRequest(const std::string& address, bool force) = 0;

  // Replaces the engine by a new one, which starts to log in. 0, or -1 when there is none.
  int CreateEngine();
  // Logs out, waits up to about 3 s for that, and destroys the engine. No callback comes after it.
  // 0; 1 when the wait ran out; -1 without an engine of this object's own.
  int DestroyEngine(uint32_t freeze = 0, uint32_t gap = 0, uint32_t timeout = 0);
  // Null without an engine.
  qal::VoMediaEngine* GetQalImpl() const { return engine_; }

  // These two return 0, or -1 without an engine.
  int SetVoipMode(CallMode mode);
  // -1 for the default of 2000. `min_kbps` is not read.
  int SetVideoRateThreshold(int max_kbps, int min_kbps = -1);

  // Default records before the login.
  NetstatInfo GetTxReportInfo() const;
  SessionIpInfo GetIpInfo() const;
  RxReportInfo GetRxReportInfo(uint64_t uid) const;
  QualityReport GetRecvQualityReport() const;
  // Always empty.
  QualityReport GetExtraReport() const;

 protected:
  Session_PLAX* session() const { return session_; }

  // Read by CreateEngine.
  qal::VoMediaEngineConfig config_;
  int encrypt_type_ = 0;
  std::string encrypt_key_;

 private:
  std::unique_ptr<qal::VoMediaEngineImpl> own_engine_;
  qal::VoMediaEngine* engine_ = nullptr;
  Session_PLAX* session_ = nullptr;
};

}  // namespace plax
