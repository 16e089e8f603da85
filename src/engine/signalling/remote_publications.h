// What the other members publish. A video stream is announced to the session only once its member
// has joined the call; until then it is pending.
//
// The service passes each member's list on as the member wrote it, so a list may name any stream,
// another's among them; only the relay's word is sure: it names the sender of each datagram, and
// sends a member's media only on the streams that this client asks for and that the member's
// server uid numbers. A stream is held by the member that announced it first, until media shows
// whose it is. What a member's own media has shown to be its own stays its own for as long as that
// member is in the meeting, announced or not: no other member's list, claim or media takes it, and
// the member's announcement takes it back. It is free again when the member leaves, or when the
// member's own list publishes another source in its place. An announcement that is refused is kept,
// since later lists name the stream unchanged, and is taken when its media shows the stream to be
// its member's, or when nobody holds the stream any more.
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

  // Video of the member has come with this command, on a stream of the member's numbering of the
  // layer that the command names; the low layer that stands in for the paused high one comes on
  // the high stream. A stream that media shows to be the member's, and that it announced in vain,
  // is taken from its holder, with the audio of its source, and for the stand-in with the low layer
  // of its source, whose packets it carries.
  void on_video_media(uint64_t uid, Command command);
  // Media of the member has come: what it announced in vain and nobody holds any more is its.
  void on_media(uint64_t uid);
  bool has_claims_on_hold() const { return !refused_video_.empty() || !refused_audio_.empty(); }

  void on_join(uint64_t uid, bool record_only);
  // Announced streams stay until the service removes them; what the member's media had shown is
  // free.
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

  // A stream that a member's media has shown to be its own. Proven where the media can have come
  // on no other stream; else only held for the member, which proves nothing of the other streams.
  struct Shown {
    uint64_t uid;
    bool proven;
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
  // The member that holds the stream, whether or not it has joined yet, or whose media has shown it
  // while it is withdrawn; this client for its own.
  std::optional<uint64_t> owner_of(uint32_t ssrc) const;
  // True, with a line now and then, when the stream is another member's than `uid`.
  bool refuses_claim(uint64_t uid, uint32_t ssrc, const char* claim, const Outcome& outcome);
  void hold_back(uint64_t uid, const PlaxStreamInfo& stream, bool is_change, Outcome& outcome);
  // Forgets `uid`'s refused announcement of the stream; true when there was one.
  bool forget_refused(uint64_t uid, uint32_t ssrc);
  // Whether `uid`'s media may take the stream: neither ours nor shown to be another's.
  bool may_take(uint64_t uid, uint32_t ssrc) const;
  std::vector<uint32_t> may_carry(uint64_t uid, uint32_t level) const;
  void hold_by_own_media(uint64_t uid, const std::vector<uint32_t>& carriers);
  // Takes the streams that `uid` announced in vain from their holders, as its own.
  void take_shown(uint64_t uid, const std::vector<PlaxStreamInfo>& streams, bool proven);
  void let_go_for_new_source(uint64_t uid, uint32_t ssrc);
  // The holder keeps its announcement on hold in turn, for its list still names the stream.
  void hand_over_video(uint64_t holder, const PlaxStreamInfo& stream, uint64_t uid,
                       Outcome& outcome);
  void hand_over_audio(uint64_t uid, uint32_t video_ssrc, Outcome& outcome);
  // Whether `uid`'s announcement takes the stream back from its holder.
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
  // By ssrc: what media has shown, while its member is in the meeting.
  std::map<uint32_t, Shown> shown_;
  // What a member's list says of another member's streams.
  LogThrottle refused_claims_;
  LogThrottle hand_overs_;
  // The line of each video stream that a list announces or withdraws.
  ListLog stream_lines_;
};

}  // namespace plax
