// The call manager's calls, made of the call controller.
#include "api/call_factory.h"
#include "sdk/call/voip_control_util.h"

namespace plax::api {
namespace {

class VoipCall final : public CallControl {
 public:
  VoipCall(VideoChatInfo info, const Socks5ProxyInfo& proxy, const std::string& data_folder,
           CallEvents events)
      : call_(std::move(info), proxy, data_folder, std::move(events)) {}

  void SetAutoPubSubVideo(bool publish, bool subscribe) override {
    call_.SetAutoPubSubVideo(publish, subscribe);
  }
  void SetAutoSubAudio(bool subscribe) override { call_.SetAutoSubAudio(subscribe); }
  void CreateEngine() override { call_.CreateEngine(); }
  bool ReloginClientSession() override { return call_.ReloginClientSession(); }
  void SetTraceLog(bool enable) override { call_.SetTraceLog(enable); }

  uint64_t uid() const override { return call_.uid(); }
  uint64_t channel_id() const override { return call_.channel_id(); }
  std::string turn_token() const override { return call_.turn_token(); }
  int simulcast_mode() const override { return call_.simulcast_mode(); }
  bool IsBypassPushing() const override { return call_.IsBypassPushing(); }
  ConnectCommonInfo GetConnectCommonInfo() const override { return call_.GetConnectCommonInfo(); }

  void SetVoipMode(CallMode mode) override { call_.SetVoipMode(mode); }
  void SetAudience(bool audience) override { call_.SetAudience(audience); }
  void SetAudioMute(bool mute) override { call_.SetAudioMute(mute); }
  void SetCameraStarted(bool started) override { call_.SetCameraStarted(started); }
  void SetAutoRotateRemoteVideo(bool rotate) override { call_.SetAutoRotateRemoteVideo(rotate); }
  void SetCustomAudio(bool custom) override { call_.SetCustomAudio(custom); }
  void SetCustomVideo(bool custom) override { call_.SetCustomVideo(custom); }
  bool custom_video() const override { return call_.custom_video(); }
  void SetVideoFrameDestScaleType(int type) override { call_.SetVideoFrameDestScaleType(type); }
  bool SetVideoQuality(int quality) override { return call_.SetVideoQuality(quality); }
  bool SetVideoBitrate(int bps) override { return call_.SetVideoBitrate(bps); }
  void SetVideoFrameRate(int code) override { call_.SetVideoFrameRate(code); }
  void SetVideoEncodeRateType(int type) override { call_.SetVideoEncodeRateType(type); }
  void SetVideoAdaptiveStrategy(int strategy) override { call_.SetVideoAdaptiveStrategy(strategy); }
  bool UpdateRtmpUrl(const std::string& url) override { return call_.UpdateRtmpUrl(url); }

  void SetMembersBlack(const std::vector<uint64_t>& uids, bool black, bool audio) override {
    call_.SetMembersBlack(uids, black, audio);
  }
  std::vector<uint64_t> GetBlackList(bool audio) const override {
    return call_.GetBlackList(audio);
  }
  void SetMemberAccounts(const std::map<uint64_t, std::string>& accounts) override {
    call_.SetMemberAccounts(accounts);
  }
  uint64_t GetUidByAccount(const std::string& account) const override {
    return call_.GetUidByAccount(account);
  }

  void PublishVideo(const PubSubResultCallback& done) override { call_.PublishVideo(done); }
  void UnpublishVideo(const PubSubResultCallback& done) override { call_.UnpublishVideo(done); }
  void SubscribeVideo(uint64_t uid, VideoSimulcastRes layer,
                      const PubSubResultCallback& done) override {
    call_.SubscribeVideo(uid, layer, done);
  }
  void UnsubscribeVideo(uint64_t uid, const PubSubResultCallback& done) override {
    call_.UnsubscribeVideo(uid, done);
  }
  void SubscribeAudio(bool subscribe, const PubSubResultCallback& done) override {
    call_.SubscribeAudio(subscribe, done);
  }

  bool StartMp4Record(uint64_t uid, const std::string& path,
                      const Mp4RecordOptions& options) override {
    return call_.StartMP4Record(uid, path, options);
  }
  bool StopMp4Record(uint64_t uid, RecordStopCallback done) override {
    return call_.StopMP4Record(uid, std::move(done));
  }
  bool IsMp4Recording(uint64_t uid) const override { return call_.IsMP4Recording(uid); }
  PLAXRecordCode StartAudioRecord(const std::string& path) override {
    return call_.StartAudioRecord(path);
  }
  bool StopAudioRecord(RecordStopCallback done) override {
    return call_.StopAudioRecord(std::move(done));
  }
  bool IsAudioRecording() const override { return call_.IsAudioRecording(); }

  void OnCaptureVideoFrame(const std::shared_ptr<const PicRegion>& picture) override {
    call_.OnCaptureVideoFrame(picture);
  }
  PlayoutAudio GetAudioPlayData() override { return call_.GetAudioPlayData(); }

 private:
  VoipControlUtil call_;
};

}  // namespace

CallFactory MakeCallFactory() {
  return [](VideoChatInfo info, const Socks5ProxyInfo& proxy, const std::string& data_folder,
            CallEvents events) -> std::shared_ptr<CallControl> {
    return std::make_shared<VoipCall>(std::move(info), proxy, data_folder, std::move(events));
  };
}

}  // namespace plax::api
