// Subscribes this client to the others' video and audio, and knows which of that is confirmed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/signalling/stream_entry.h"
#include "engine/signalling/subscribe_callbacks.h"
#include "engine/signalling/subscribe_client.h"

namespace plax {

// Guarded by the lock of SubscribeModule, except for `is_audio_subscribed`.
class LocalSubscriptions {
 public:
  LocalSubscriptions(SubscribeClient& client, SubscribeReports& reports)
      : client_(client), reports_(reports) {}

  // `stream` is null when the member does not publish the wanted layer.
  void subscribe_video(uint64_t uid, const StreamEntry* stream);
  void unsubscribe_video(uint64_t uid);
  void subscribe_audio();
  void unsubscribe_audio();
  void on_response(const PlaxSubscribeResMsg& answer);

  bool is_subscribed(uint64_t uid, uint32_t ssrc) const;
  bool is_audio_subscribed() const { return audio_subscribed_; }
  // Whether the next request asks for this very stream.
  bool is_requested(uint32_t ssrc) const;
  // The video streams asked for, as any member's, granted or not answered yet, that the service may
  // still be sending: until it grants the request that lets one go, media may come on it.
  std::vector<uint32_t> maybe_sent() const { return client_.video_maybe_sent(); }
  // The member that the latest request that names the stream, granted or not, named as its owner.
  std::optional<uint64_t> asked_as(uint32_t ssrc) const;

 private:
  enum class RequestType { kSubscribeAudio, kUnsubscribeAudio, kSubscribeVideo, kUnsubscribeVideo };

  struct SubscribeRequest {
    RequestType type;
    uint64_t uid = 0;
    uint32_t ssrc = 0;
    // What a video request took out of the client's list: the layer of the same source that a
    // subscription displaced, or the withdrawn one.
    std::optional<PlaxSubStream> taken_out = std::nullopt;
  };

  void send(const SubscribeRequest& request);
  void finish_subscribe_video(const SubscribeRequest& request, bool granted);
  void undo_subscribe_video(const SubscribeRequest& request);
  void undo_unsubscribe_video(const SubscribeRequest& request);
  void finish_unsubscribe_video(const SubscribeRequest& request, bool granted);
  void finish_audio(bool subscribes, bool granted);

  SubscribeClient& client_;
  SubscribeReports& reports_;

  // The owner's uid by ssrc. A layer that was left for another stays until the member's video is
  // withdrawn, so that its last packets are still taken.
  std::map<uint32_t, uint64_t> subscribed_streams_;
  std::atomic<bool> audio_subscribed_{false};
  std::map<uint32_t, SubscribeRequest> pending_requests_;  // By seq.
};

}  // namespace plax
