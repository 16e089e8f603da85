/*
 * Changes the client's subscription list first, sends it, and settles the change when the answer
 * with the same sequence number arrives. Until then the request waits in pending_requests_ with
 * the list entry it took out. A granted video request updates subscribed_streams_, the record of
 * what is confirmed, while a refused one puts the list back where no later request has changed it.
 * So the list says what is wanted and subscribed_streams_ what was granted, and the two may differ
 * while answers are open. Outcomes go to the callbacks through reports_.
 */
#include "engine/signalling/local_subscriptions.h"

#include <algorithm>

#include "base/engine_log.h"
#include "engine/signalling/ssrc.h"

namespace plax {
namespace {

// An answer with code 0 can still refuse a single stream by naming it in its warnings, so
// on_response checks both before it counts a video subscription as granted.
bool warns_about(const PlaxSubscribeResMsg& answer, uint32_t ssrc) {
  return std::ranges::find(answer.warnings, ssrc, &PlaxSubState::ssrc) != answer.warnings.end();
}

int result_code(bool granted) {
  return granted ? kPubSubOk : kPubSubFailed;
}

}  // namespace

void LocalSubscriptions::subscribe_video(uint64_t uid, const StreamEntry* stream) {
  // Nothing is sent without a stream, so no answer will come and the failure has to be reported
  // here, with ssrc 0.
  if (!stream) {
    ELOG(kError, "[pub_sub]subscribe video failed，can not find ssrc %d by uid %lld, ", 0,
         logged_uid(uid));
    reports_.add(&SubscribeCallbacks::subscribe_result_callback, uid, 0u, kPubSubFailed);
    return;
  }
  // Read before the new layer is added, because adding erases whichever layer of the source is
  // listed. If the same ssrc was listed already, this keeps its former id and limits for a
  // refusal.
  std::optional<PlaxSubStream> displaced = client_.sub_stream_of_source(stream->ssrc);
  client_.add_video_sub_stream(stream->sub_id, stream->ssrc, stream->limits);
  send({RequestType::kSubscribeVideo, uid, stream->ssrc, std::move(displaced)});
  ELOG(kInfo, "[pub_sub]subscribe video, uid %lld ssrc %d", logged_uid(uid), stream->ssrc);
}

void LocalSubscriptions::unsubscribe_video(uint64_t uid) {
  bool found = false;
  // Walks confirmed streams only, and leaves them in the map: finish_unsubscribe_video erases each
  // one when its withdrawal is granted. Each match gets its own request, so withdrawing two
  // streams sends the list twice, one entry shorter each time if both were listed.
  for (const auto& [ssrc, owner] : subscribed_streams_) {
    if (uid != kEveryMember && uid != owner) continue;
    found = true;
    std::optional<PlaxSubStream> withdrawn = client_.sub_stream_of_source(ssrc);
    // The lookup finds any layer of the source. Were a newer layer kept here, a refusal would
    // restore that one under the request of the older.
    if (withdrawn && withdrawn->ssrc != ssrc) withdrawn.reset();  // An older layer, not listed.
    client_.remove_sub_stream(ssrc);
    ELOG(kInfo, "[pub_sub]unsubscribe video, uid %lld ssrc %d", logged_uid(owner), ssrc);
    send({RequestType::kUnsubscribeVideo, owner, ssrc, std::move(withdrawn)});
  }
  if (found) return;
  ELOG(kError, "[pub_sub]unsubscribe video failed，can not find ssrc %d by uid %lld, ", -1,
       logged_uid(uid));
  // Reached only when no confirmed stream matched, so no request is open and this is the sole
  // report.
  reports_.add(&SubscribeCallbacks::unsubscribe_result_callback, uid, kEveryStream, kPubSubFailed);
}

void LocalSubscriptions::subscribe_audio() {
  client_.enable_sub_audio();
  send({RequestType::kSubscribeAudio});
  ELOG_BOTH(kInfo, "[pub_sub]subscribe audio");
}

void LocalSubscriptions::unsubscribe_audio() {
  client_.disable_sub_audio();
  send({RequestType::kUnsubscribeAudio});
  ELOG_BOTH(kInfo, "[pub_sub]unsubscribe audio");
}

void LocalSubscriptions::on_response(const PlaxSubscribeResMsg& answer) {
  // Taking the request out means that a repeated answer, or one with an unknown number, changes
  // nothing. The extracted node owns the request, so the reference below stays valid until the
  // method returns.
  const auto pending = pending_requests_.extract(answer.seq);
  if (!pending) return;
  const SubscribeRequest& request = pending.mapped();
  const bool accepted = answer.code == 0;
  switch (request.type) {
    case RequestType::kSubscribeVideo:
      return finish_subscribe_video(request, accepted && !warns_about(answer, request.ssrc));
    case RequestType::kUnsubscribeVideo:
      return finish_unsubscribe_video(request, accepted);
    case RequestType::kSubscribeAudio:
      return finish_audio(true, accepted && answer.audio_state);
    case RequestType::kUnsubscribeAudio:
      return finish_audio(false, accepted && answer.audio_state);
  }
}

bool LocalSubscriptions::is_subscribed(uint64_t uid, uint32_t ssrc) const {
  // Each stream has one owner on record, so the wildcard for members has no answer here, whereas
  // the wildcard for streams asks whether the member has any.
  if (uid == kEveryMember) {
    ELOG(kError, "[pub_sub]invalid uid %lld", logged_uid(uid));
    return false;
  }
  if (ssrc == kEveryStream) {
    return std::ranges::any_of(subscribed_streams_,
                               [uid](const auto& stream) { return stream.second == uid; });
  }
  const auto stream = subscribed_streams_.find(ssrc);
  return stream != subscribed_streams_.end() && stream->second == uid;
}

// The lookup matches any layer of the source, hence the second comparison: while the high layer is
// listed, the low one of the same source is not requested.
bool LocalSubscriptions::is_requested(uint32_t ssrc) const {
  const std::optional<PlaxSubStream> requested = client_.sub_stream_of_source(ssrc);
  return requested && requested->ssrc == ssrc;
}

std::optional<uint64_t> LocalSubscriptions::asked_as(uint32_t ssrc) const {
  // Sequence numbers grow, so the last pending request is the latest.
  for (auto request = pending_requests_.rbegin(); request != pending_requests_.rend(); ++request) {
    const RequestType type = request->second.type;
    if ((type == RequestType::kSubscribeVideo || type == RequestType::kUnsubscribeVideo) &&
        request->second.ssrc == ssrc) {
      return request->second.uid;
    }
  }
  // With no video request open for the stream, the owner recorded at the last grant counts.
  const auto subscribed = subscribed_streams_.find(ssrc);
  if (subscribed == subscribed_streams_.end()) return std::nullopt;
  return subscribed->second;
}

void LocalSubscriptions::send(const SubscribeRequest& request) {
  // The request goes out with the list as it stands, so callers must change the list before they
  // call this.
  pending_requests_.insert_or_assign(client_.send_subscribe(), request);
}

void LocalSubscriptions::finish_subscribe_video(const SubscribeRequest& request, bool granted) {
  ELOG(kInfo, "[pub_sub]subscribe video %s, uid %lld ssrc %x", granted ? "success" : "failed",
       logged_uid(request.uid), request.ssrc);
  if (granted) {
    subscribed_streams_[request.ssrc] = request.uid;
  } else {
    undo_subscribe_video(request);
  }
  reports_.add(&SubscribeCallbacks::subscribe_result_callback, request.uid, request.ssrc,
               result_code(granted));
}

// Every later request carries the client's list whole, so a refused layer left in it would be asked
// for again, and a granted layer that it displaced would be withdrawn unawares.
void LocalSubscriptions::undo_subscribe_video(const SubscribeRequest& request) {
  const std::optional<PlaxSubStream> current = client_.sub_stream_of_source(request.ssrc);
  if (!current || current->ssrc != request.ssrc) return;  // A later request has changed it.
  const std::optional<PlaxSubStream>& displaced = request.taken_out;
  // Say A is confirmed and a switch to B is refused: A goes back, and adding it erases B. If A was
  // never confirmed, B is just removed, unless B itself was granted earlier, in which case it
  // stays listed.
  if (displaced && subscribed_streams_.contains(displaced->ssrc)) {
    client_.add_video_sub_stream(displaced->sub_id, displaced->ssrc, displaced->limits);
  } else if (!subscribed_streams_.contains(request.ssrc)) {
    client_.remove_sub_stream(request.ssrc);
  }
}

// The service still sends the stream, and would stop at the next request if it were not listed.
void LocalSubscriptions::undo_unsubscribe_video(const SubscribeRequest& request) {
  const std::optional<PlaxSubStream>& withdrawn = request.taken_out;
  // Any listed layer of the source means that a later subscription has replaced the withdrawn one,
  // and restoring it would push that one out.
  if (!withdrawn || client_.sub_stream_of_source(request.ssrc)) return;
  client_.add_video_sub_stream(withdrawn->sub_id, withdrawn->ssrc, withdrawn->limits);
}

void LocalSubscriptions::finish_unsubscribe_video(const SubscribeRequest& request, bool granted) {
  ELOG(kInfo, "[pub_sub]unsubscribe video %s, uid %lld ssrc %x", granted ? "success" : "failed",
       logged_uid(request.uid), request.ssrc);
  if (granted) {
    subscribed_streams_.erase(request.ssrc);
  } else {
    undo_unsubscribe_video(request);
  }
  reports_.add(&SubscribeCallbacks::unsubscribe_result_callback, request.uid, request.ssrc,
               result_code(granted));
}

void LocalSubscriptions::finish_audio(bool subscribes, bool granted) {
  // A refusal leaves the opposite of what was asked: false after a refused subscription, true
  // after a refused withdrawal.
  audio_subscribed_ = granted ? subscribes : !subscribes;
  ELOG(kInfo, "[pub_sub]%s audio %s", subscribes ? "subscribe" : "unsubscribe",
       granted ? "success" : "failed");
  reports_.add(subscribes ? &SubscribeCallbacks::subscribe_audio_result_callback
                          : &SubscribeCallbacks::unsubscribe_audio_result_callback,
               result_code(granted));
}

}  // namespace plax
