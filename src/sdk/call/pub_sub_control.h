// Decides which of the local video's simulcast layers are published, whether the channel's audio
// is subscribed, and which layer of each member's video: by itself when the media starts, after a
// re-login, when a setting changes and when a member publishes, or on the application's request.
// The engine carries each step out and confirms it later.
//
// Belongs to the call's thread (thread_id::kVoipClient), but for `audio_subscribed`.
#pragma once

#include <plax/chat.h>
#include <plax/engine_types.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/call/call_events.h"

namespace plax {

class VoipVideoReceiver;
class VoipVideoSender;

// The engine's publish and subscribe steps. Each returns at once; 0 when the step was handed on.
class PubSubEngine {
 public:
  virtual ~PubSubEngine() = default;
  virtual void PublishVideo(const PerLayer<qal::VoVideoProfile>& layers) = 0;
  virtual void UnpublishVideo() = 0;
  virtual int SubscribeVideo(uint64_t uid, VideoSimulcastRes layer) = 0;
  virtual int UnsubscribeVideo(uint64_t uid) = 0;
  virtual int SubscribeAudio() = 0;
  virtual int UnsubscribeAudio() = 0;
};

// What the decisions depend on.
class PubSubHost {
 public:
  virtual ~PubSubHost() = default;
  // Null without an engine.
  virtual PubSubEngine* pub_sub_engine() = 0;
  virtual bool media_started() const = 0;
  virtual bool meeting() const = 0;
  virtual CallMode channel_mode() const = 0;
  virtual bool audience() const = 0;
  virtual int published_simulcast_mode() const = 0;
  virtual qal::VoVideoProfile LayerProfile(VideoSimulcastRes layer) const = 0;
  virtual VoipVideoSender* video_sender(VideoSimulcastRes layer) const = 0;
  virtual std::shared_ptr<VoipVideoReceiver> video_receiver(uint64_t uid) const = 0;
  virtual bool network_available() const = 0;
  // A "pubsub_notify" event.
  virtual void NotifyPubSub(PLAXChatPubSubNotifyType type, uint64_t uid, int code,
                            const std::string& data) = 0;
};

class PubSubControl {
 public:
  struct VideoPubState {
    bool requested = false;  // In the last publish request.
    bool published = false;  // Confirmed.
    qal::VoVideoProfile profile{};
  };
  struct VideoSubState {
    bool requested = false;
    bool subscribed = false;
    int layer = -1;
  };

  explicit PubSubControl(PubSubHost& host);

  // Before the login; they do not change afterwards.
  void SetAutoPubSubVideo(bool publish, bool subscribe);
  void SetAutoSubAudio(bool subscribe);

  // The application's requests. Each answers `done` exactly once, on the event thread.
  void PublishVideo(const PubSubResultCallback& done);
  void UnpublishVideo(const PubSubResultCallback& done);
  void SubscribeVideo(uint64_t uid, VideoSimulcastRes layer, const PubSubResultCallback& done);
  void UnsubscribeVideo(uint64_t uid, const PubSubResultCallback& done);
  void SubscribeAudio(bool subscribe, const PubSubResultCallback& done);

  void InitPubSub();
  void ReloginInitPubSub();
  // After a change of channel mode, viewer mode or quality.
  void CheckVideoPublish();
  void RemoveSubVideoState(uint64_t uid);
  // A member leaves or stops publishing.
  int InternalUnsubscribeVideo(uint64_t uid);

  // The engine's results and the other members' changes.
  void OnPublishResult(const PerLayer<qal::VoVideoProfile>& layers, int code);
  void OnUnpublishResult(int code);
  void OnSubscribeResult(uint64_t uid, VideoSimulcastRes layer, int code);
  void OnUnsubscribeResult(uint64_t uid, VideoSimulcastRes layer, int code);
  void OnRemotePublish(uint64_t uid, const std::list<VideoSimulcastRes>& layers);
  void OnRemoteUnpublish(uint64_t uid);
  void OnRemoteSubscribe(const std::list<qal::VoVideoRemoteSubInfo>& layers);
  void OnRemoteUnsubscribe();
  void OnSubscribeAudioResult(int code);
  void OnUnsubscribeAudioResult(int code);

  // Any thread.
  bool audio_subscribed() const { return audio_subscribed_; }
  // -1 when none; logs for a member without one.
  int GetSubscribedVideoLayer(uint64_t uid) const;

  // The preferred layer of automatic subscription.
  VideoSimulcastRes preferred_layer = VideoSimulcastRes::kHigh;

 private:
  // Why the application may not publish or unpublish video by hand now, if it may not.
  std::optional<int> VideoPublishRefusal() const;
  int InternalPublishVideo(const std::vector<VideoSimulcastRes>& layers);
  int InternalUnpublishVideo();
  int InternalSubscribeVideo(uint64_t uid, VideoSimulcastRes layer);
  void RefreshSubVideo(uint64_t uid, bool subscribed, VideoSimulcastRes layer);
  bool ready() const;
  void SetAudioSubscribed(bool subscribed) { audio_subscribed_ = subscribed; }

  PubSubHost& host_;
  bool auto_pub_video_ = false;
  bool auto_sub_video_ = false;
  bool auto_sub_audio_ = false;
  std::atomic<bool> audio_subscribed_ = false;
  std::map<VideoSimulcastRes, VideoPubState> pub_;
  std::map<uint64_t, VideoSubState> sub_;
};

// The JSON of a pubsub_notify: "[0,2]", or "" for no layer.
std::string LayerListText(const std::vector<VideoSimulcastRes>& layers);
// {"video_simulcast_res":1}
std::string OneLayerText(VideoSimulcastRes layer);

}  // namespace plax
