/*
 * Keeps a record for each simulcast layer in `pub_` and for each member in `sub_`, and moves both
 * through two steps: an Internal… function marks an entry `requested` and calls the engine, and
 * the matching On… result later marks it `published` or `subscribed`. The application's requests
 * first pass their refusal checks, then use the same Internal… functions as the automatic paths.
 * Their callback therefore reports only whether the step was accepted, while the outcome reaches
 * the host through NotifyPubSub. Audio has no record beyond one flag, which the engine's results
 * set and a re-login clears.
 */
#include "sdk/call/pub_sub_control.h"

#include <algorithm>

#include "base/json.h"
#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "sdk/call/call_settings.h"
#include "sdk/call/video_receiver.h"
#include "sdk/call/video_sender.h"

namespace plax {
namespace {

// Posts the callback instead of calling it, so `done` never runs inside the request that it
// answers. The task holds its own copy of `done`, and the text argument is an empty string for
// each request.
void answer(const PubSubResultCallback& done, PLAXChatPubSubNotifyType type, uint64_t uid,
            int code) {
  if (!done) return;
  ubrik::PostTask(thread_id::kVideoChat,
                  [done, type, uid, code] { done(type, uid, code, std::string()); });
}

}  // namespace

std::string LayerListText(const std::vector<VideoSimulcastRes>& layers) {
  if (layers.empty()) return {};
  Json::Value list(Json::arrayValue);
  for (const VideoSimulcastRes layer : layers) list.append(layer_index(layer));
  return json::compact(list);
}

std::string OneLayerText(VideoSimulcastRes layer) {
  Json::Value object(Json::objectValue);
  object["video_simulcast_res"] = layer_index(layer);
  return json::compact(object);
}

PubSubControl::PubSubControl(PubSubHost& host) : host_(host) {
  // Gives each layer an entry at once, so that the loops over `pub_` find them all before anything
  // was requested.
  for (const VideoSimulcastRes layer : kAllLayers) pub_[layer] = {};
}

void PubSubControl::SetAutoPubSubVideo(bool publish, bool subscribe) {
  log_info("[PubSub]auto video pub:{0} sub:{1}", publish, subscribe);
  auto_pub_video_ = publish;
  auto_sub_video_ = subscribe;
}

void PubSubControl::SetAutoSubAudio(bool subscribe) {
  log_info("[PubSub]auto audio sub:{0}", subscribe);
  auto_sub_audio_ = subscribe;
}

bool PubSubControl::ready() const {
  return host_.pub_sub_engine() != nullptr && host_.media_started();
}

// Replaces the whole set of requested layers: one that is missing from `layers` loses its
// `requested` mark, though `published` stays until OnPublishResult. An empty list is turned down
// before any mark changes, so an earlier request survives it.
int PubSubControl::InternalPublishVideo(const std::vector<VideoSimulcastRes>& layers) {
  if (!ready() || layers.empty()) return PLAX_PUBSUB_NOT_READY;
  for (auto& [layer, state] : pub_) state.requested = false;
  PerLayer<qal::VoVideoProfile> profiles;
  for (const VideoSimulcastRes layer : layers) {
    const qal::VoVideoProfile profile = host_.LayerProfile(layer);
    VideoPubState& state = pub_[layer];
    state.requested = true;
    // Kept from the moment of the request, because CheckVideoPublish compares this size with the
    // current one to see whether the layer must be published again.
    state.profile = profile;
    profiles[layer] = profile;
  }
  host_.pub_sub_engine()->PublishVideo(profiles);
  return PLAX_PUBSUB_ACCEPTED;
}

// Clears only the `requested` marks. The `published` marks wait for OnUnpublishResult, since the
// engine may still fail.
int PubSubControl::InternalUnpublishVideo() {
  if (!ready()) return PLAX_PUBSUB_NOT_READY;
  for (auto& [layer, state] : pub_) state.requested = false;
  host_.pub_sub_engine()->UnpublishVideo();
  return PLAX_PUBSUB_ACCEPTED;
}

int PubSubControl::InternalSubscribeVideo(uint64_t uid, VideoSimulcastRes layer) {
  if (!ready()) return PLAX_PUBSUB_NOT_READY;
  VideoSubState& state = sub_[uid];
  state.requested = true;
  // Recorded before the engine confirms, so GetSubscribedVideoLayer can return this layer while
  // the request is still under way.
  state.layer = layer_index(layer);
  return host_.pub_sub_engine()->SubscribeVideo(uid, layer);
}

// Resets the member's entry but leaves it in the map. A second call then finds it inactive and
// returns PLAX_PUBSUB_NOT_READY without troubling the engine again.
int PubSubControl::InternalUnsubscribeVideo(uint64_t uid) {
  if (!ready()) return PLAX_PUBSUB_NOT_READY;
  const auto found = sub_.find(uid);
  if (found == sub_.end()) {
    log_info("[PubSub] uid {0} internalUnsubscribeVideo return: same sub mode!(no sub no opt)",
             uid);
    return PLAX_PUBSUB_NOT_READY;
  }
  // Must be read before the reset below wipes both flags. A request that is not yet confirmed
  // counts as active too, so it can be withdrawn.
  const bool active = found->second.requested || found->second.subscribed;
  found->second = {};
  if (!active) return PLAX_PUBSUB_NOT_READY;
  return host_.pub_sub_engine()->UnsubscribeVideo(uid);
}

// The first reason that applies wins: a viewer in a meeting with automatic publishing gets
// PLAX_PUBSUB_AUTOMATIC, not PLAX_PUBSUB_VIEWER. An empty result lets the request go ahead.
std::optional<int> PubSubControl::VideoPublishRefusal() const {
  if (!host_.meeting()) return PLAX_PUBSUB_NOT_A_MEETING;
  if (auto_pub_video_) return PLAX_PUBSUB_AUTOMATIC;
  if (host_.audience()) return PLAX_PUBSUB_VIEWER;
  if (host_.channel_mode() != CallMode::kVideo) return PLAX_PUBSUB_AUDIO_CALL;
  return std::nullopt;
}

void PubSubControl::PublishVideo(const PubSubResultCallback& done) {
  const std::optional<int> refusal = VideoPublishRefusal();
  const int code =
      refusal ? *refusal
              : InternalPublishVideo(GetSimulcastResList(host_.published_simulcast_mode()));
  answer(done, PLAX_NOTIFY_PUBLISH_VIDEO, 0, code);
}

void PubSubControl::UnpublishVideo(const PubSubResultCallback& done) {
  const std::optional<int> refusal = VideoPublishRefusal();
  const int code = refusal ? *refusal : InternalUnpublishVideo();
  answer(done, PLAX_NOTIFY_UNPUBLISH_VIDEO, 0, code);
}

void PubSubControl::SubscribeVideo(uint64_t uid, VideoSimulcastRes layer,
                                   const PubSubResultCallback& done) {
  int code = PLAX_PUBSUB_ACCEPTED;
  const auto found = sub_.find(uid);
  if (!host_.meeting()) {
    code = PLAX_PUBSUB_NOT_A_MEETING;
  } else if (auto_sub_video_) {
    // Looks only at the confirmed flag and not at the layer. A member confirmed on one layer is
    // refused another until it is unsubscribed, whereas a request that is merely pending may be
    // repeated.
    code = PLAX_PUBSUB_AUTOMATIC;
  } else if (found != sub_.end() && found->second.subscribed) {
    code = PLAX_PUBSUB_ALREADY_SUBSCRIBED;
  } else if (!host_.network_available()) {
    code = PLAX_PUBSUB_NOT_READY;
  } else {
    code = InternalSubscribeVideo(uid, layer);
  }
  answer(done, PLAX_NOTIFY_SUBSCRIBE_VIDEO, uid, code);
}

void PubSubControl::UnsubscribeVideo(uint64_t uid, const PubSubResultCallback& done) {
  int code = PLAX_PUBSUB_ACCEPTED;
  if (!host_.meeting()) {
    code = PLAX_PUBSUB_NOT_A_MEETING;
  } else if (auto_sub_video_) {
    code = PLAX_PUBSUB_AUTOMATIC;
  } else if (!host_.network_available()) {
    code = PLAX_PUBSUB_NOT_READY;
  } else {
    // A member that was never subscribed gets PLAX_PUBSUB_NOT_READY from here, the same code as
    // for a missing network.
    code = InternalUnsubscribeVideo(uid);
  }
  answer(done, PLAX_NOTIFY_UNSUBSCRIBE_VIDEO, uid, code);
}

void PubSubControl::SubscribeAudio(bool subscribe, const PubSubResultCallback& done) {
  int code = PLAX_PUBSUB_ACCEPTED;
  if (!host_.meeting()) {
    code = PLAX_PUBSUB_NOT_A_MEETING;
  } else if (auto_sub_audio_) {
    code = PLAX_PUBSUB_AUTOMATIC;
  } else if (!ready()) {
    code = PLAX_PUBSUB_NOT_READY;
  } else {
    PubSubEngine& engine = *host_.pub_sub_engine();
    // `audio_subscribed_` is left alone here; it follows when the engine reports success.
    code = subscribe ? engine.SubscribeAudio() : engine.UnsubscribeAudio();
  }
  // Both directions answer as a subscription.
  answer(done, PLAX_NOTIFY_SUBSCRIBE_AUDIO, 0, code);
}

// Video goes out only if the media has started, which InternalPublishVideo checks, while audio
// needs just an engine. Members' video is not subscribed here; OnRemotePublish does that as each
// member announces its layers.
void PubSubControl::InitPubSub() {
  if (!host_.pub_sub_engine()) return;
  log_info("[PubSub]init subpub:auto pub video {0},auto sub audio {1}", auto_pub_video_,
           auto_sub_audio_);
  if (auto_pub_video_ && !host_.audience() && host_.channel_mode() == CallMode::kVideo) {
    InternalPublishVideo(GetSimulcastResList(host_.published_simulcast_mode()));
  }
  if (auto_sub_audio_) host_.pub_sub_engine()->SubscribeAudio();
}

// Publishes again what was in use before the connection was renewed. `sub_` is left untouched, so
// in manual mode OnRemotePublish can renew a member's subscription on its old layer.
void PubSubControl::ReloginInitPubSub() {
  if (!host_.pub_sub_engine()) return;
  std::vector<VideoSimulcastRes> layers;
  if (auto_pub_video_) {
    layers = GetSimulcastResList(host_.published_simulcast_mode());
  } else {
    // Has to run before the loop below, which resets the `requested` marks that it reads.
    for (const auto& [layer, state] : pub_) {
      if (state.requested) layers.push_back(layer);
    }
  }
  for (auto& [layer, state] : pub_) {
    state = {};
    // The sender counts as unpublished until OnPublishResult confirms the layer anew.
    if (VoipVideoSender* sender = host_.video_sender(layer)) sender->set_published(false);
  }
  // With manual publishing and nothing requested, `layers` is empty and InternalPublishVideo
  // returns without calling the engine.
  if (!host_.audience() && host_.channel_mode() == CallMode::kVideo) InternalPublishVideo(layers);
  // Read before the flag is cleared below, so that audio which the application subscribed by hand
  // is also restored.
  const bool resubscribe = auto_sub_audio_ || audio_subscribed_;
  log_info("[PubSub]relogin init subpub:auto sub audio {0}", resubscribe);
  SetAudioSubscribed(false);
  if (resubscribe) host_.pub_sub_engine()->SubscribeAudio();
}

// Brings the published video into line with the current settings. Audio channels and viewers
// publish nothing; otherwise the engine is called only when something differs.
void PubSubControl::CheckVideoPublish() {
  if (!ready()) return;
  if (host_.channel_mode() == CallMode::kAudio || host_.audience()) {
    const bool any = std::any_of(pub_.begin(), pub_.end(), [](const auto& entry) {
      return entry.second.requested || entry.second.published;
    });
    if (any) InternalUnpublishVideo();
    return;
  }
  // Only width and height count; a change in another part of the profile does not publish again.
  const auto size_changed = [this](VideoSimulcastRes layer, const VideoPubState& state) {
    const qal::VoVideoProfile now = host_.LayerProfile(layer);
    return state.profile.width != now.width || state.profile.height != now.height;
  };
  if (auto_pub_video_) {
    const std::vector<VideoSimulcastRes> layers =
        GetSimulcastResList(host_.published_simulcast_mode());
    // A layer that is requested but not yet confirmed also counts as stale, so a check during a
    // pending request sends the request again.
    const bool stale = std::any_of(layers.begin(), layers.end(), [&](VideoSimulcastRes layer) {
      const VideoPubState& state = pub_[layer];
      return !(state.requested && state.published) || size_changed(layer, state);
    });
    if (stale) InternalPublishVideo(layers);
    return;
  }
  // In manual mode no new layer is added. If one layer went from 1280 x 720 to 640 x 360, all
  // layers in use are sent again, because a request replaces the whole set.
  std::vector<VideoSimulcastRes> layers;
  bool stale = false;
  for (const auto& [layer, state] : pub_) {
    if (!state.requested && !state.published) continue;
    layers.push_back(layer);
    stale |= size_changed(layer, state);
  }
  if (stale) InternalPublishVideo(layers);
}

// Drops the local record without calling the engine. A `uid` of 0 stands for all members.
void PubSubControl::RemoveSubVideoState(uint64_t uid) {
  if (uid == 0) {
    sub_.clear();
  } else {
    sub_.erase(uid);
  }
}

int PubSubControl::GetSubscribedVideoLayer(uint64_t uid) const {
  if (uid == 0) return -1;
  const auto found = sub_.find(uid);
  if (found == sub_.end() || found->second.layer == -1) {
    log_error("[voip client] StartMP4Record uid {0} don't find sub video", uid);
    return -1;
  }
  return found->second.layer;
}

void PubSubControl::RefreshSubVideo(uint64_t uid, bool subscribed, VideoSimulcastRes layer) {
  log_error("[PubSub]RefreshSubVideo uid {0},res:{1}", static_cast<int64_t>(uid), layer);
  // Creates the entry if the member has none, so a late result brings back one that
  // RemoveSubVideoState had dropped.
  VideoSubState& state = sub_[uid];
  state.subscribed = subscribed;
  state.layer = layer_index(layer);
  if (const auto receiver = host_.video_receiver(uid)) {
    receiver->SetSubscribed(subscribed, layer_index(layer));
  }
}

// On success `layers` is taken as the complete published set: if it holds two of three layers, the
// third is marked unpublished. A failure changes no state, but the host is notified either way.
void PubSubControl::OnPublishResult(const PerLayer<qal::VoVideoProfile>& layers, int code) {
  log_info("[PubSub]Publish Video Callback :{0}", code);
  std::vector<VideoSimulcastRes> listed;
  for (const auto& [layer, profile] : layers) listed.push_back(layer);
  if (code == 0) {
    for (const VideoSimulcastRes layer : kAllLayers) {
      VideoPubState& state = pub_[layer];
      VoipVideoSender* sender = host_.video_sender(layer);
      const auto confirmed = layers.find(layer);
      if (confirmed == layers.end()) {
        state.published = false;
        if (sender) sender->set_published(false);
        continue;
      }
      state.published = true;
      // The confirmed profile replaces the requested one, so later size checks compare with what
      // the engine really accepted.
      state.profile = confirmed->second;
      if (sender) {
        sender->set_published(true);
        sender->set_size_limit({confirmed->second.width, confirmed->second.height});
      }
      log_info("[PubSub]Publish Video {0} succeed : {1} x {2}", layer, confirmed->second.width,
               confirmed->second.height);
    }
  }
  host_.NotifyPubSub(PLAX_NOTIFY_PUBLISH_VIDEO, 0, code, LayerListText(listed));
}

void PubSubControl::OnUnpublishResult(int code) {
  log_info("[PubSub]Unpublish Video Callback:{0}", code);
  if (code == 0) {
    for (const VideoSimulcastRes layer : kAllLayers) {
      if (VoipVideoSender* sender = host_.video_sender(layer)) {
        pub_[layer].published = false;
        sender->set_published(false);
      }
    }
  }
  host_.NotifyPubSub(PLAX_NOTIFY_UNPUBLISH_VIDEO, 0, code, {});
}

// The host is notified before the state changes, the reverse of OnPublishResult. On failure
// `subscribed` keeps its earlier value.
void PubSubControl::OnSubscribeResult(uint64_t uid, VideoSimulcastRes layer, int code) {
  log_info("[PubSub]Subscribe Video Callback {0}:{1} {2}", uid, layer, code);
  host_.NotifyPubSub(PLAX_NOTIFY_SUBSCRIBE_VIDEO, uid, code, OneLayerText(layer));
  if (code == 0) RefreshSubVideo(uid, true, layer);
}

void PubSubControl::OnUnsubscribeResult(uint64_t uid, VideoSimulcastRes layer, int code) {
  log_info("[PubSub]Unsubscribe Video Callback {0}:{1} {2}", uid, layer, code);
  host_.NotifyPubSub(PLAX_NOTIFY_UNSUBSCRIBE_VIDEO, uid, code, OneLayerText(layer));
  if (code == 0) RefreshSubVideo(uid, false, layer);
}

void PubSubControl::OnRemotePublish(uint64_t uid, const std::list<VideoSimulcastRes>& layers) {
  log_info("[PubSub]Remote Publish Video Callback uid: {0},size : {1}", uid, layers.size());
  if (!auto_sub_video_) {
    const auto found = sub_.find(uid);
    // The layer check keeps -1, which means none, from being cast to a layer.
    if (found != sub_.end() && found->second.subscribed && found->second.layer >= 0) {
      InternalSubscribeVideo(uid, static_cast<VideoSimulcastRes>(found->second.layer));
    }
  } else if (!layers.empty()) {
    // Takes the preferred layer if the member publishes it, else the first one listed; front() is
    // valid because an empty list never gets here.
    const bool has_preferred =
        std::find(layers.begin(), layers.end(), preferred_layer) != layers.end();
    InternalSubscribeVideo(uid, has_preferred ? preferred_layer : layers.front());
  }
  host_.NotifyPubSub(PLAX_NOTIFY_REMOTE_PUBLISH_VIDEO, uid, 0,
                     LayerListText({layers.begin(), layers.end()}));
}

void PubSubControl::OnRemoteUnpublish(uint64_t uid) {
  log_info("[PubSub]Remote Unpublish Video Callback {0}", uid);
  // Its result is ignored, since a member without a subscription is normal here. Once the entry is
  // reset, manual mode does not subscribe again when the member returns; the application has to
  // ask.
  InternalUnsubscribeVideo(uid);
  host_.NotifyPubSub(PLAX_NOTIFY_REMOTE_UNPUBLISH_VIDEO, uid, 0, {});
}

// The list is complete, so a layer missing from it is set to unsubscribed. Layers without a sender
// are skipped.
void PubSubControl::OnRemoteSubscribe(const std::list<qal::VoVideoRemoteSubInfo>& layers) {
  for (const VideoSimulcastRes layer : kAllLayers) {
    VoipVideoSender* sender = host_.video_sender(layer);
    if (!sender) continue;
    const auto entry = std::find_if(layers.begin(), layers.end(),
                                    [layer](const auto& info) { return info.layer == layer; });
    const bool subscribed = entry != layers.end();
    sender->set_subscribed(subscribed);
    // `entry` may be the end of the list, so it is read only after `subscribed` was tested.
    log_info("[PubSub]Remote Subscribe video simulcast res :{0},subcribe : {1},reason : {2}", layer,
             subscribed, subscribed && entry->is_turn_off_bigstream ? 1 : 0);
  }
}

void PubSubControl::OnRemoteUnsubscribe() {
  log_info("[PubSub]Remote Unsubscribe video");
  for (const VideoSimulcastRes layer : kAllLayers) {
    if (VoipVideoSender* sender = host_.video_sender(layer)) sender->set_subscribed(false);
  }
}

// Only success sets the flag, which ReloginInitPubSub later reads to decide whether to subscribe
// again.
void PubSubControl::OnSubscribeAudioResult(int code) {
  log_info("[PubSub]Subscribe Audio Callback :{0}", code);
  host_.NotifyPubSub(PLAX_NOTIFY_SUBSCRIBE_AUDIO, 0, code, {});
  if (code == 0) SetAudioSubscribed(true);
}

void PubSubControl::OnUnsubscribeAudioResult(int code) {
  log_info("[PubSub]Unsubscribe Audio Callback :{0}", code);
  host_.NotifyPubSub(PLAX_NOTIFY_UNSUBSCRIBE_AUDIO, 0, code, {});
  if (code == 0) SetAudioSubscribed(false);
}

}  // namespace plax
