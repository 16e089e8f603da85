// What the call manager needs of a running call. The call controller provides it; the library's
// start-up wires the two together, and tests put in calls of their own.
//
// A call is made on any thread and belongs to the voip client thread from then on, its destructor
// included, except for what is marked "any thread".
#pragma once

#include <plax/chat.h>
#include <plax/engine_types.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/call/call_events.h"
#include "sdk/call/video_chat_info.h"
#include "sdk/call/voip_client.h"
#include "sdk/cloud/report_records.h"

namespace plax {

class CallControl {
 public:
  virtual ~CallControl() = default;

  // Before CreateEngine, on the thread that made the call.
  virtual void SetAutoPubSubVideo(bool publish, bool subscribe) = 0;
  virtual void SetAutoSubAudio(bool subscribe) = 0;

  // Starts the login; the call's `on_connect` follows, also when no engine could be made.
  virtual void CreateEngine() = 0;
  // False without an engine; otherwise `on_connect` follows.
  virtual bool ReloginClientSession() = 0;
  // Engine log level 8 for every packet, or the default level. Any thread.
  virtual void SetTraceLog(bool enable) = 0;

  // Fixed at construction. Any thread.
  virtual uint64_t uid() const = 0;
  virtual uint64_t channel_id() const = 0;
  virtual std::string turn_token() const = 0;
  // The PLAXChatSimulcastMode in effect.
  virtual int simulcast_mode() const = 0;
  virtual bool IsBypassPushing() const = 0;
  virtual ConnectCommonInfo GetConnectCommonInfo() const = 0;

  // Settings. The three marked so may come from any thread.
  virtual void SetVoipMode(CallMode mode) = 0;
  virtual void SetAudience(bool audience) = 0;
  virtual void SetAudioMute(bool mute) = 0;                // any thread
  virtual void SetCameraStarted(bool started) = 0;         // any thread
  virtual void SetAutoRotateRemoteVideo(bool rotate) = 0;  // any thread
  virtual void SetCustomAudio(bool custom) = 0;
  virtual void SetCustomVideo(bool custom) = 0;
  virtual bool custom_video() const = 0;  // any thread
  virtual void SetVideoFrameDestScaleType(int type) = 0;
  virtual bool SetVideoQuality(int quality) = 0;
  virtual bool SetVideoBitrate(int bps) = 0;
  virtual void SetVideoFrameRate(int code) = 0;
  virtual void SetVideoEncodeRateType(int type) = 0;
  // A PLAXVideoEncodeMode from 1 to 3.
  virtual void SetVideoAdaptiveStrategy(int strategy) = 0;
  // False for an empty address, for a member that is not the push's host, and without an engine.
  virtual bool UpdateRtmpUrl(const std::string& url) = 0;

  // Members. Any thread.
  virtual void SetMembersBlack(const std::vector<uint64_t>& uids, bool black, bool audio) = 0;
  virtual std::vector<uint64_t> GetBlackList(bool audio) const = 0;
  virtual void SetMemberAccounts(const std::map<uint64_t, std::string>& accounts) = 0;
  virtual uint64_t GetUidByAccount(const std::string& account) const = 0;

  // Each answers `done` exactly once, with a PLAXChatPubSubCode.
  virtual void PublishVideo(const PubSubResultCallback& done) = 0;
  virtual void UnpublishVideo(const PubSubResultCallback& done) = 0;
  virtual void SubscribeVideo(uint64_t uid, VideoSimulcastRes layer,
                              const PubSubResultCallback& done) = 0;
  virtual void UnsubscribeVideo(uint64_t uid, const PubSubResultCallback& done) = 0;
  virtual void SubscribeAudio(bool subscribe, const PubSubResultCallback& done) = 0;

  // Recordings; uid 0 is the local user. A stop that returns true answers `done` on the event
  // thread, just before the close event.
  virtual bool StartMp4Record(uint64_t uid, const std::string& path,
                              const Mp4RecordOptions& options) = 0;
  virtual bool StopMp4Record(uint64_t uid, RecordStopCallback done) = 0;
  virtual bool IsMp4Recording(uint64_t uid) const = 0;
  virtual PLAXRecordCode StartAudioRecord(const std::string& path) = 0;
  virtual bool StopAudioRecord(RecordStopCallback done) = 0;
  virtual bool IsAudioRecording() const = 0;

  // A picture to send, from the camera or the application. Any thread.
  virtual void OnCaptureVideoFrame(const std::shared_ptr<const PicRegion>& picture) = 0;
  // The mix of the other members since the last pull. Any thread.
  virtual PlayoutAudio GetAudioPlayData() = 0;
};

// Makes the controller of a call that is about to start. Null when none can be made.
using CallFactory =
    std::function<std::shared_ptr<CallControl>(VideoChatInfo info, const Socks5ProxyInfo& proxy,
                                               const std::string& data_folder, CallEvents events)>;

}  // namespace plax
