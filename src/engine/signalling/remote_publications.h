// What the other members publish. A video stream is announced to the session only once its member
// has joined the call; until then it is pending.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/log_throttle.h"
#include "engine/protocol/media_types.h"
#include "engine/signalling/list_changes.h"
#include "engine/signalling/list_log.h"
#include "engine/signalling/local_publications.h"
#include "engine/signalling/stream_entry.h"
#include "engine/signalling/sub_id.h"
#include "engine/signalling/subscribe_callbacks.h"

namespace plax {

// Guarded by the lock of SubscribeModule.
class RemotePublications {
 public:
  // `own` tells this client's own streams, which no other member may claim either.
  RemotePublications(uint64_t client_id, const LocalPublications& own, SubscribeReports& reports)
      : client_id_(client_id), own_(own), reports_(reports) {}

  // After a login, the next list makes every member's video be reported again.
  void expect_full_list();
  void apply(const PublishChanges& changes);

  void on_join(uint64_t uid, bool record_only);
  // Announced streams stay until the service removes them.
  void on_leave(uint64_t uid);

  // Null, with a log of what there is, when the member has not announced that layer.
  const StreamEntry* find_layer(uint64_t uid, VideoSimulcastRes layer) const;

 private:
  struct Video {
    SubId id;
    StreamEntry entry;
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
  };

  void apply_increment(uint64_t uid, const PublishChangeList& changes, Outcome& outcome);
  void apply_full_list(uint64_t uid, const PublishChangeList& changes, Outcome& outcome);
  void confirm_unchanged(uint32_t ssrc);
  // The member that announced the stream, whether or not it has joined yet; this client for its
  // own.
  std::optional<uint64_t> owner_of(uint32_t ssrc) const;
  // True, with a line now and then, when the stream is another member's than `uid`.
  bool refuses_claim(uint64_t uid, uint32_t ssrc, const char* claim, const Outcome& outcome);

  void set_audio(uint64_t uid, uint32_t ssrc);
  void add_video(uint64_t uid, const PlaxStreamInfo& stream, Outcome& outcome);
  void update_video(const PlaxStreamInfo& stream);
  void remove_video(uint64_t uid, uint32_t ssrc, Outcome& outcome);
  void announce(Video video);
  void list_video(uint64_t uid, uint32_t ssrc);
  void unlist_video(uint64_t uid, uint32_t ssrc);
  bool has_video(uint64_t uid) const;

  void report_increment(const Outcome& outcome);
  void report_full_list(const Outcome& outcome);
  void report_video(uint64_t uid);
  void report_withdrawals(const Outcome& outcome);
  void report_audio(const Outcome& outcome);

  const uint64_t client_id_;
  const LocalPublications& own_;
  SubscribeReports& reports_;

  bool full_list_pending_ = true;
  std::set<uint64_t> joined_members_;
  SubId::Slots sub_id_slots_{};
  std::map<uint32_t, Video> announced_;  // By ssrc.
  std::map<uint32_t, Video> pending_;    // By ssrc.
  std::map<uint64_t, Audio> audio_;      // By uid.
  // By uid: the video announced or confirmed since the last login, in order of arrival.
  std::map<uint64_t, std::vector<uint32_t>> video_lists_;
  // What a member's list says of another member's streams.
  LogThrottle refused_claims_;
  // The line of each video stream that a list announces or withdraws.
  ListLog stream_lines_;
};

}  // namespace plax
