// What the other members publish. A video stream is announced to the session only once its member
// has joined the call; until then it is pending.
//
// The service passes each member's list on as the member wrote it, so a list may name any stream,
// another's among them. A stream is held by the member that announced it first, until the relay,
// which routes each stream's media from its owner only, brings the media of another member that
// names it: that member owns it, and takes it over. An announcement that is refused is kept for
// that, since later lists name the stream unchanged. Media shows whose a stream is only where
// nothing else can have brought it: not while the relay may still send the member's media on
// another stream that this client asks for, under whichever member's name but the holder's, and
// never once the holder's own media has shown the stream to be its. A second login of the member
// may announce a stream of the member's numbering, on which the relay brings the member's media;
// so long as this client asks for it, that media takes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/log_throttle.h"
#include "engine/protocol/media_types.h"
#include "engine/protocol/super_header.h"
#include "engine/signalling/list_changes.h"
#include "engine/signalling/list_log.h"
#include "engine/signalling/local_publications.h"
#include "engine/signalling/local_subscriptions.h"
#include "engine/signalling/stream_entry.h"
#include "engine/signalling/sub_id.h"
#include "engine/signalling/subscribe_callbacks.h"

namespace plax {

// Guarded by the lock of SubscribeModule.
class RemotePublications {
 public:
  // `own` tells this client's own streams, which no other member may claim either.
  // `subscriptions` tells which streams this client asks the relay for, which the relay then
  // sends from their owners.
  RemotePublications(uint64_t client_id, const LocalPublications& own,
                     const LocalSubscriptions& subscriptions, SubscribeReports& reports)
      : client_id_(client_id), own_(own), subscriptions_(subscriptions), reports_(reports) {}

  // After a login, the next list makes every member's video be reported again.
  void expect_full_list();
  void apply(const PublishChanges& changes);

  // Video of the member has come with this command, on the member's stream of the layer that the
  // command names; the low layer that stands in for the paused high one comes on the high stream.
  // When the member holds no stream of that layer, those it announced in vain of the layer and
  // this client asks for are taken from their holders, with the audio of the same source, and for
  // the stand-in with the low layer of the same source, whose packets it carries.
  void on_video_media(uint64_t uid, Command command);
  // Media of the member has come: what it announced in vain and nobody holds any more is its.
  void on_media(uint64_t uid);
  bool has_claims_on_hold() const { return !refused_video_.empty() || !refused_audio_.empty(); }

  void on_join(uint64_t uid, bool record_only);
  // Announced streams stay until the service removes them.
  void on_leave(uint64_t uid);

  // Null, with a log of what there is, when the member has not announced that layer. Of several,
  // one that another member announces too comes first, so that asking for it lets the media show
  // whose it is.
  const StreamEntry* find_layer(uint64_t uid, VideoSimulcastRes layer) const;

 private:
  struct Video {
    SubId id;
    StreamEntry entry;
    // The member that withdrew the stream before this holder's kept claim took it. Its own
    // announcement takes the stream back, as when its camera comes on again.
    std::optional<uint64_t> released_by = std::nullopt;
  };

  // An announcement of a stream that another holds, as the member's lists name it.
  struct Claim {
    PlaxStreamInfo stream;
    // The holder that withdrew the stream while the claim was kept.
    std::optional<uint64_t> released_by = std::nullopt;
  };

  struct Audio {
    SubId id;
    uint32_t ssrc;
  };

  // What one pushed list did.
  struct Outcome {
    const char* origin;  // For the log.
    bool is_full_list;
    bool has_new_video = false;
    std::set<uint64_t> members_with_new_video{};
    std::map<uint32_t, uint64_t> withdrawn_video{};  // The owner's uid by ssrc.
    std::set<uint64_t> withdrawn_audio{};
    // Streams announced again by members that had withdrawn them, which they take back once the
    // list is reported.
    std::vector<std::pair<uint64_t, PlaxStreamInfo>> taken_back{};
  };

  // Within one list every member's withdrawals come before anyone's additions, so that a stream
  // that passes from one member to another is let go before it is taken.
  void withdraw(uint64_t uid, const PublishChangeList& changes, Outcome& outcome);
  void add(uint64_t uid, const PublishChangeList& changes, Outcome& outcome);
  void confirm_unchanged(uint32_t ssrc);
  // The member that holds the stream, whether or not it has joined yet; this client for its own.
  std::optional<uint64_t> owner_of(uint32_t ssrc) const;
  // True, with a line now and then, when the stream is another member's than `uid`.
  bool refuses_claim(uint64_t uid, uint32_t ssrc, const char* claim, const Outcome& outcome);
  void hold_back(uint64_t uid, const PlaxStreamInfo& stream, bool is_change, Outcome& outcome);
  // Forgets `uid`'s refused announcement of the stream; true when there was one.
  bool forget_refused(uint64_t uid, uint32_t ssrc);
  // Whether `uid`'s media may take the stream from its holder.
  bool may_take(uint64_t uid, uint32_t ssrc) const;
  // The streams of the level that this client asks for on which the relay may send `uid`'s media.
  std::vector<uint32_t> may_carry(uint64_t uid, uint32_t level) const;
  // The holder of the stream, or else the member that this client asked for it as.
  std::optional<uint64_t> member_of(uint32_t ssrc) const;
  // Whether media that came on one of `carriers` may have come on another than the `claimed`
  // stream, so that its holder may yet be its owner.
  bool may_have_come_on_another(uint32_t claimed, const std::vector<uint32_t>& carriers) const;
  // Whether `uid` has a claim on the stream on hold.
  bool claims(uint64_t uid, uint32_t ssrc) const;
  void confirm_holder(uint64_t uid, uint32_t level);
  // The holder keeps its announcement on hold in turn, for its list still names the stream.
  void hand_over_video(uint64_t holder, const PlaxStreamInfo& stream, uint64_t uid,
                       Outcome& outcome);
  void hand_over_audio(uint64_t uid, uint32_t video_ssrc, Outcome& outcome);
  // Whether `uid`, which withdrew the stream, takes it back from the claim that took it meanwhile.
  bool takes_back(uint64_t uid, uint32_t ssrc) const;
  void take_back(const Outcome& announced);
  const Video* find_video(uint32_t ssrc) const;

  void set_audio(uint64_t uid, uint32_t ssrc);
  void withdraw_audio(uint64_t uid, uint32_t ssrc, Outcome& outcome);
  void add_video(uint64_t uid, const PlaxStreamInfo& stream, Outcome& outcome,
                 std::optional<uint64_t> released_by = std::nullopt);
  void update_video(const PlaxStreamInfo& stream);
  // The holder's own withdrawal, which lets the claims that name the stream take it.
  void release_video(uint64_t uid, uint32_t ssrc, Outcome& outcome);
  void remove_video(uint64_t uid, uint32_t ssrc, Outcome& outcome);
  void announce(Video video);
  void list_video(uint64_t uid, uint32_t ssrc);
  void unlist_video(uint64_t uid, uint32_t ssrc);
  bool has_video(uint64_t uid) const;

  void report_increment(const Outcome& outcome);
  void report_hand_over(const Outcome& outcome);
  void report_full_list(const Outcome& outcome);
  void report_video(uint64_t uid);
  bool is_contested(uint32_t ssrc) const;
  // Whether this client asks for a stream of the member's of the layer of `ssrc`, but not for it.
  bool requests_other_than(uint64_t uid, uint32_t ssrc) const;
  void report_withdrawals(const Outcome& outcome);
  void report_audio(const Outcome& outcome);

  const uint64_t client_id_;
  const LocalPublications& own_;
  const LocalSubscriptions& subscriptions_;
  SubscribeReports& reports_;

  bool full_list_pending_ = true;
  std::set<uint64_t> joined_members_;
  SubId::Slots sub_id_slots_{};
  std::map<uint32_t, Video> announced_;  // By ssrc.
  std::map<uint32_t, Video> pending_;    // By ssrc.
  std::map<uint64_t, Audio> audio_;      // By uid.
  // By uid: the video announced or confirmed since the last login, in order of arrival.
  std::map<uint64_t, std::vector<uint32_t>> video_lists_;
  // By uid: what the member announced of streams that others hold, as its lists name them, by
  // ssrc. Bounded by the lists, which the relay bounds.
  std::map<uint64_t, std::map<uint32_t, Claim>> refused_video_;
  std::map<uint64_t, uint32_t> refused_audio_;  // By uid.
  // The streams that media has shown to be their holder's, which no other's media takes again, nor
  // an announcement: the relay might be made to send a member's media on a stream that another
  // holds.
  std::set<uint32_t> shown_by_media_;
  // What a member's list says of another member's streams.
  LogThrottle refused_claims_;
  LogThrottle hand_overs_;
  // The line of each video stream that a list announces or withdraws.
  ListLog stream_lines_;
};

}  // namespace plax
