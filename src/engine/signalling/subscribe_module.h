// The publish/subscribe state of one call: what this client publishes and receives, and what the
// other members publish and want of it. The session carries its packets and hears its callbacks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/bytes.h"
#include "engine/protocol/media_types.h"
#include "engine/protocol/super_header.h"
#include "engine/signalling/local_publications.h"
#include "engine/signalling/local_subscriptions.h"
#include "engine/signalling/remote_publications.h"
#include "engine/signalling/remote_subscriptions.h"
#include "engine/signalling/ssrc.h"
#include "engine/signalling/subscribe_callbacks.h"
#include "engine/signalling/subscribe_client.h"
#include "net/event_loop.h"
#include "net/timers.h"

namespace plax {

// Every operation takes the module's lock itself and may be called from any thread, except that
// `start` and `stop` belong to the event loop's. Do not destroy the module from a callback.
class SubscribeModule {
 public:
  // What the session sends as "sub_mode" when it logs in.
  static constexpr int kSubMode = 2;

  SubscribeModule(const SignallingParams& params, uint8_t source_index,
                  SubscribeCallbacks callbacks);

  // Runs `update` and `on_timer` on the loop, which must outlive the module or its `stop`.
  void start(Net::EventLoop& loop);
  void stop();
  // The two ticks of SubscribeClient; public for simulations, which have no loop.
  void update();
  void on_timer();

  // The payload of a kPubSub packet. The caller has checked that the relay sent it.
  void on_recv_data(ByteView payload);

  // At every login and relogin, before the request goes out: the relay starts afresh too.
  void Reset();
  // With the "svr_uid" of a login answer. Nothing can be published before the first.
  void UpdateSvrUid(int32_t svr_uid);

  void publish_audio();
  // A layer without rates is published with rates of 0.
  void publish_video(const LocalPublications::Profiles& profiles,
                     const LocalPublications::Rates& rates);
  void unpublish_video();

  void subscribe_video(uint64_t uid, VideoSimulcastRes layer);
  // One request and one result per subscribed layer. `uid` may be kEveryMember.
  void unsubscribe_video(uint64_t uid);
  void subscribe_audio();
  void unsubscribe_audio();

  // Announces the member's video, unless `record_only`.
  void OnUserJoin(uint64_t uid, bool record_only);
  // The member has left.
  void CheckUserRecorder(uint64_t uid);
  // Video of the member has come with this command. The relay sends a stream's media from its
  // owner only, so a stream that the media can have come on alone is the member's, and the member
  // takes over what it announced of it; the stream that it holds of that layer is its own.
  void OnMemberVideo(uint64_t uid, Command command);
  // Any media of the member: what it announced while another held it, and nobody holds now, is its.
  void OnMemberMedia(uint64_t uid);

  // Whether the service has confirmed this stream of this member. `ssrc` may be kEveryStream.
  bool IsSubscribed(uint64_t uid, uint32_t ssrc) const;
  bool IsAudioSubscribed() const { return local_subscriptions_.is_audio_subscribed(); }
  // Whether some member's announcement waits for media to show whose the stream is; until then
  // a member's video need be told of only now and then.
  bool HasClaimsOnHold() const { return claims_on_hold_; }
  // Whether another member subscribes to this own stream.
  bool IsSsrcMarked(uint32_t ssrc) const;
  // How many of the own video layers are kept with their profiles.
  size_t own_layers_on_record() const;

 private:
  struct Timers {
    explicit Timers(Net::EventLoop& loop) : update(loop), supervision(loop) {}
    Net::ForeverTimer update;
    Net::ForeverTimer supervision;
  };

  SubscribeClient::Callbacks client_callbacks();

  // Runs `change` under the lock, and then, without it, the callbacks that it gave rise to.
  template <typename Change>
  void transact(Change change);

  mutable std::mutex mutex_;
  SubscribeReports reports_;
  SubscribeClient client_;
  LocalPublications local_publications_;
  LocalSubscriptions local_subscriptions_;
  RemotePublications remote_publications_;
  RemoteSubscriptions remote_subscriptions_;
  std::optional<Timers> timers_;
  std::atomic<bool> claims_on_hold_{false};
};

}  // namespace plax
