#pragma once

#include <plax/engine.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/call/video_chat_info.h"
#include "sdk/call/voip_client.h"
#include "sdk/cloud/compat_key_table.h"
#include "sdk/cloud/report_records.h"

namespace plax {

class CallReports;
class KeyFrameThrottle;
class LoginState;
class PubSubControl;

// The controller of one call: it configures and owns the media engine, connects the call's media to
// it, and turns its events into the call's.
//
// The thread rules are VoipClient's. The destructor closes the recordings and logs out, which may
// take about three seconds.
class VoipControlUtil final : private IClientChat, public VoipClient {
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
  // Whether this member joined with the address of the service's live push.
  bool is_bypass_host() const { return config_.live.is_host; }

  bool IsBypassPushing() const { return config_.live.enabled && !config_.live.rtmp_url.empty(); }
  // False for an empty address, for a member that is not the host, and without an engine.
  bool UpdateRtmpUrl(const std::string& url);

  void SetVoipMode(CallMode mode);
  void SetAudience(bool audience) override;
  bool SetVideoQuality(int quality) override;
  void SetVideoFrameRate(int code) override;
  // 100,000 to 5,000,000 bit/s, or 0 for no limit; false for anything else.
  bool SetVideoBitrate(int bps);
  // A PLAXVideoEncodeMode from 1 to 3. A change is applied to the engine and the encoders.
  void SetVideoAdaptiveStrategy(int strategy);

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
  std::string turn_token_;
};

}  // namespace plax
