#include "engine/signalling/remote_publications.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/signalling/ssrc.h"

namespace plax {
namespace {

constexpr char kFullListTag[] = "[pub_sub][login/relogin]process_publish_list";

// A list's ssrcs in order, so that looking each stream of another list up in it costs the two
// lists' length, not their product: a member's list may hold hundreds of streams.
std::vector<uint32_t> sorted_ssrcs(const PlaxPubStream& list) {
  std::vector<uint32_t> ssrcs;
  ssrcs.reserve(list.streams.size());
  for (const PlaxStreamInfo& stream : list.streams) ssrcs.push_back(stream.ssrc);
  std::ranges::sort(ssrcs);
  return ssrcs;
}

void log_unknown(const char* origin, uint32_t ssrc) {
  ELOG(kInfo, "[pub_sub]%s, the ssrc %x not exists in remote_pubstream_list_", origin, ssrc);
}

void log_duplicate(const char* origin, uint32_t ssrc) {
  ELOG(kInfo, "[pub_sub]%s, the ssrc %x already exists in remote_pubstream_list_", origin, ssrc);
}

void log_report(const char* origin, const char* callback, const char* list, size_t size) {
  ELOG(kInfo, "[pub_sub]%s, %s, %s.size() = %zu\n", origin, callback, list, size);
}

// The relay sends a video packet on its sender's stream of the layer that the command names, and
// the low layer that stands in for the paused high one on the high stream.
uint32_t level_sent_on(Command command) {
  switch (command) {
    case Command::kVideoLow:
    case Command::kKeyVideoLow:
      return requested_level(VideoSimulcastRes::kLow);
    case Command::kVideoMid:
    case Command::kKeyVideoMid:
      return requested_level(VideoSimulcastRes::kMid);
    default:
      return requested_level(VideoSimulcastRes::kHigh);
  }
}

bool stands_in_for_high(Command command) {
  return command == Command::kVideoLowAsHigh || command == Command::kKeyVideoLowAsHigh;
}

}  // namespace

void RemotePublications::expect_full_list() {
  full_list_pending_ = true;
  video_lists_.clear();
}

void RemotePublications::apply(const PublishChanges& changes) {
  size_t streams = 0;
  for (const auto& [uid, member_changes] : changes) {
    streams += member_changes.added.streams.size() + member_changes.removed.streams.size();
  }
  stream_lines_.start_list(streams, now_ms());
  const bool is_full_list = std::exchange(full_list_pending_, false);
  Outcome outcome{.origin = is_full_list ? "process_publish_list" : "publish_updated_callback",
                  .is_full_list = is_full_list};
  if (is_full_list) ELOG(kInfo, "%s -- begin", kFullListTag);
  for (const auto& [uid, member_changes] : changes) {
    if (uid != client_id_) withdraw(uid, member_changes, outcome);
  }
  for (const auto& [uid, member_changes] : changes) {
    if (uid != client_id_) add(uid, member_changes, outcome);
  }
  if (is_full_list) {
    report_full_list(outcome);
    ELOG(kInfo, "%s -- end", kFullListTag);
  } else {
    report_increment(outcome);
  }
  take_back(outcome);
  if (const uint64_t held = stream_lines_.take_held_back()) {
    ELOG(kInfo, "[pub_sub]%llu added or removed streams not written since the last line",
         static_cast<unsigned long long>(held));
  }
}

// The relay names the sender of each datagram, and sends a member's media of a layer only on the
// streams of that layer that this client asks for and that the member's server uid numbers. So
// where one stream alone may have carried it, that stream is the member's, whatever the lists say,
// and so is the low stream of its source for the low layer that stands in for the high one.
void RemotePublications::on_video_media(uint64_t uid, Command command) {
  const std::vector<uint32_t> carriers = may_carry(uid, level_sent_on(command));
  if (carriers.size() != 1) return hold_by_own_media(uid, carriers);
  const uint32_t proven = carriers.front();
  // With no claim on hold nothing is to be taken, and the media is told only now and then, so
  // that it shows only what its member holds.
  if (!may_take(uid, proven) || (!has_claims_on_hold() && owner_of(proven) != uid)) return;
  shown_.insert_or_assign(proven, Shown{uid, /*proven=*/true});
  const auto claims = refused_video_.find(uid);
  if (claims == refused_video_.end()) return;
  std::vector<PlaxStreamInfo> owned;
  if (const auto claim = claims->second.find(proven); claim != claims->second.end()) {
    owned.push_back(claim->second.stream);
  }
  for (const auto& [ssrc, claim] : claims->second) {
    if (stands_in_for_high(command) &&
        resolution_level(ssrc) == requested_level(VideoSimulcastRes::kLow) &&
        are_layers_of_one_source(proven, ssrc) && may_take(uid, ssrc)) {
      owned.push_back(claim.stream);
    }
  }
  take_shown(uid, owned, /*proven=*/true);
}

void RemotePublications::take_shown(uint64_t uid, const std::vector<PlaxStreamInfo>& streams,
                                    bool proven) {
  if (streams.empty()) return;
  Outcome outcome{.origin = "remote_media", .is_full_list = false};
  for (const PlaxStreamInfo& stream : streams) {
    const std::optional<uint64_t> holder = owner_of(stream.ssrc);
    forget_refused(uid, stream.ssrc);
    if (holder && holder != uid) {
      if (hand_overs_.admit(now_ms())) {
        ELOG(kWarning,
             "[pub_sub]the media of uid %lld shows the ssrc %x to be its own, not uid %lld's, who "
             "announced it first; %llu more handed over since the last line",
             logged_uid(uid), stream.ssrc, logged_uid(*holder),
             static_cast<unsigned long long>(hand_overs_.held_back()));
      }
      hand_over_video(*holder, stream, uid, outcome);
    } else {
      add_video(uid, stream, outcome);
    }
    shown_.insert_or_assign(stream.ssrc, Shown{uid, proven});
    hand_over_audio(uid, stream.ssrc, outcome);
  }
  report_hand_over(outcome);
}

// Where several streams may have carried the member's media, none is proven to be its own, for the
// member may have a second login that announces a stream of its numbering. Still, where the member
// holds one of them that nobody's media has shown yet, its own media shows that one to be its own,
// and it stays the member's while it is there; not a stream that a claim took while its announcer
// had let it go, for the claimant's media may have come on another. And where every stream but
// one that the member claims is held by that one's holder, the holder has announced a stream of the
// member's numbering, and the claimed one passes to the member.
void RemotePublications::hold_by_own_media(uint64_t uid, const std::vector<uint32_t>& carriers) {
  std::optional<uint32_t> held;
  for (const uint32_t ssrc : carriers) {
    const Video* video = find_video(ssrc);
    if (!video || video->entry.uid != uid) continue;
    if (held) return;
    held = ssrc;
  }
  if (held) {
    if (!shown_.contains(*held) && !find_video(*held)->released_by) {
      shown_.emplace(*held, Shown{uid, /*proven=*/false});
    }
    return;
  }
  const auto claims = refused_video_.find(uid);
  if (claims == refused_video_.end()) return;
  for (const uint32_t claimed : carriers) {
    const Video* video = find_video(claimed);
    if (!video || !claims->second.contains(claimed) || shown_.contains(claimed)) continue;
    const uint64_t holder = video->entry.uid;
    if (std::ranges::all_of(carriers, [&](uint32_t ssrc) {
          const Video* other = find_video(ssrc);
          return ssrc == claimed || (other && other->entry.uid == holder);
        })) {
      return take_shown(uid, {claims->second.at(claimed).stream}, /*proven=*/false);
    }
  }
}

// Any media of the member shows it to be there, and nobody holds these streams any more: their
// holder has let them go while the member's list named them in vain.
void RemotePublications::on_media(uint64_t uid) {
  Outcome outcome{.origin = "remote_media", .is_full_list = false};
  bool taken = false;
  if (const auto claim = refused_audio_.find(uid);
      claim != refused_audio_.end() && !owner_of(claim->second)) {
    set_audio(uid, claim->second);
    refused_audio_.erase(claim);
    taken = true;
  }
  if (const auto claims = refused_video_.find(uid); claims != refused_video_.end()) {
    std::vector<Claim> free;
    for (const auto& [ssrc, claim] : claims->second) {
      if (!owner_of(ssrc)) free.push_back(claim);
    }
    for (const Claim& claim : free) {
      forget_refused(uid, claim.stream.ssrc);
      add_video(uid, claim.stream, outcome, claim.released_by);
      taken = true;
    }
  }
  if (taken) report_hand_over(outcome);
}

void RemotePublications::on_join(uint64_t uid, bool record_only) {
  joined_members_.insert(uid);
  if (record_only) return;

  for (auto next = pending_.begin(); next != pending_.end();) {
    const auto current = next++;
    if (current->second.entry.uid != uid) continue;
    ELOG(kInfo, "[pub_sub]user join,process pendding publish, user %lld ssrc %x", logged_uid(uid),
         current->first);
    announce(std::move(pending_.extract(current).mapped()));
  }
  ELOG(kInfo,
       "[pub_sub]process_people_join_remote_publish_update_callback, "
       "stream_ssrc_pub_map.size() = %zu\n",
       video_lists_.size());
  report_video(uid);
}

void RemotePublications::on_leave(uint64_t uid) {
  joined_members_.erase(uid);
  std::erase_if(shown_, [uid](const auto& shown) { return shown.second.uid == uid; });
  std::erase_if(pending_, [uid](const auto& video) { return video.second.entry.uid == uid; });
}

const StreamEntry* RemotePublications::find_layer(uint64_t uid, VideoSimulcastRes layer) const {
  const StreamEntry* found = nullptr;
  for (const auto& [ssrc, video] : announced_) {
    if (video.entry.uid != uid || resolution_level(ssrc) != requested_level(layer)) continue;
    if (is_contested(ssrc)) return &video.entry;
    if (!found) found = &video.entry;
  }
  if (found) return found;
  ELOG(kError,
       "[pub_sub]subscribe video, not find ssrc in remote pubstream list, "
       "remote_pubstream_list_() = %zu\n",
       announced_.size());
  for (const auto& [ssrc, video] : announced_) {
    ELOG(kError, "[pub_sub]subscribe video, remote pubstream list, ssrc %x", ssrc);
  }
  return nullptr;
}

// In a pushed update a stream that is both removed and added has only changed its limits, which
// nobody is told. A full list removes it and adds it again.
void RemotePublications::withdraw(uint64_t uid, const PublishChangeList& changes,
                                  Outcome& outcome) {
  if (outcome.is_full_list) {
    for (const PlaxStreamInfo& stream : changes.unchanged.streams) confirm_unchanged(stream.ssrc);
  }
  const std::vector<uint32_t> added =
      outcome.is_full_list ? std::vector<uint32_t>{} : sorted_ssrcs(changes.added);
  for (const PlaxStreamInfo& stream : changes.removed.streams) {
    if (std::ranges::binary_search(added, stream.ssrc)) continue;
    const bool refused = refuses_claim(uid, stream.ssrc, "withdraw", outcome);
    if (forget_refused(uid, stream.ssrc) || refused) continue;
    if (is_video_ssrc(stream.ssrc)) {
      if (outcome.is_full_list) {
        ELOG(kInfo, "%s, unpub,uid %lld ssrc %x", kFullListTag, logged_uid(uid), stream.ssrc);
      }
      release_video(uid, stream.ssrc, outcome);
    } else {
      if (outcome.is_full_list) {
        ELOG(kInfo, "%s, audio unchanged pub,ssrc %x", kFullListTag, stream.ssrc);
      }
      withdraw_audio(uid, stream.ssrc, outcome);
    }
  }
}

void RemotePublications::add(uint64_t uid, const PublishChangeList& changes, Outcome& outcome) {
  const std::vector<uint32_t> removed =
      outcome.is_full_list ? std::vector<uint32_t>{} : sorted_ssrcs(changes.removed);
  for (const PlaxStreamInfo& stream : changes.added.streams) {
    const bool is_video = is_video_ssrc(stream.ssrc);
    const bool is_change = std::ranges::binary_search(removed, stream.ssrc);
    if (!is_change && takes_back(uid, stream.ssrc)) {
      outcome.taken_back.emplace_back(uid, stream);
    } else if (refuses_claim(uid, stream.ssrc, is_change ? "change" : "take over", outcome)) {
      hold_back(uid, stream, is_change, outcome);
    } else if (!is_video) {
      if (outcome.is_full_list) {
        ELOG(kInfo, "%s, pub audio,uid %lld ssrc %x", kFullListTag, logged_uid(uid), stream.ssrc);
      }
      set_audio(uid, stream.ssrc);
    } else if (is_change) {
      update_video(stream);
    } else if (!outcome.is_full_list && announced_.contains(stream.ssrc)) {
      log_duplicate(outcome.origin, stream.ssrc);
    } else {
      if (announced_.contains(stream.ssrc)) log_duplicate(outcome.origin, stream.ssrc);
      if (outcome.is_full_list) {
        ELOG(kInfo, "%s, pub video,uid %lld ssrc %x", kFullListTag, logged_uid(uid), stream.ssrc);
      }
      add_video(uid, stream, outcome);
      let_go_for_new_source(uid, stream.ssrc);
    }
  }
}

// Kept until media shows whose the stream is; no media makes our own stream another's.
void RemotePublications::hold_back(uint64_t uid, const PlaxStreamInfo& stream, bool is_change,
                                   Outcome& outcome) {
  const uint64_t holder = owner_of(stream.ssrc).value_or(client_id_);
  if (holder == client_id_) return;
  if (!is_video_ssrc(stream.ssrc)) {
    refused_audio_.insert_or_assign(uid, stream.ssrc);
    return;
  }
  refused_video_[uid][stream.ssrc].stream = stream;
  // The holder is reported again, so that this client comes to ask for the stream in question.
  if (!is_change && joined_members_.contains(holder) && requests_other_than(holder, stream.ssrc)) {
    outcome.members_with_new_video.insert(holder);
  }
}

std::optional<uint64_t> RemotePublications::owner_of(uint32_t ssrc) const {
  if (own_.numbers_own_stream(ssrc)) return client_id_;
  if (!is_video_ssrc(ssrc)) {
    const auto audio =
        std::ranges::find(audio_, ssrc, [](const auto& entry) { return entry.second.ssrc; });
    if (audio != audio_.end()) return audio->first;
    return std::nullopt;
  }
  if (const Video* video = find_video(ssrc)) return video->entry.uid;
  // Withdrawn, and still its own while it is there.
  if (const auto shown = shown_.find(ssrc); shown != shown_.end()) return shown->second.uid;
  return std::nullopt;
}

// Were a member taken at its word, a list that names another's stream and then no longer does
// would withdraw it from everyone who receives it.
bool RemotePublications::refuses_claim(uint64_t uid, uint32_t ssrc, const char* claim,
                                       const Outcome& outcome) {
  const std::optional<uint64_t> owner = owner_of(ssrc);
  if (!owner || *owner == uid) return false;
  if (refused_claims_.admit(now_ms())) {
    ELOG(kWarning,
         "[pub_sub]%s, uid %lld may not %s the ssrc %x of uid %lld: a stream is its first "
         "announcer's until its media comes from another, %llu refused since the last line",
         outcome.origin, logged_uid(uid), claim, ssrc, logged_uid(*owner),
         static_cast<unsigned long long>(refused_claims_.held_back() + 1));
  }
  return true;
}

bool RemotePublications::forget_refused(uint64_t uid, uint32_t ssrc) {
  if (!is_video_ssrc(ssrc)) {
    const auto audio = refused_audio_.find(uid);
    if (audio == refused_audio_.end() || audio->second != ssrc) return false;
    refused_audio_.erase(audio);
    return true;
  }
  const auto claims = refused_video_.find(uid);
  if (claims == refused_video_.end() || claims->second.erase(ssrc) == 0) return false;
  if (claims->second.empty()) refused_video_.erase(claims);
  return true;
}

// Nobody takes our own streams, nor a stream that another member's media has shown.
bool RemotePublications::may_take(uint64_t uid, uint32_t ssrc) const {
  if (own_.numbers_own_stream(ssrc)) return false;
  const auto shown = shown_.find(ssrc);
  return shown == shown_.end() || shown->second.uid == uid;
}

// The streams of the level that this client asks for, or whose end the relay has not yet granted,
// on which the relay may send `uid`'s media: all but those that media has proven to be another
// member's.
std::vector<uint32_t> RemotePublications::may_carry(uint64_t uid, uint32_t level) const {
  std::vector<uint32_t> carriers = subscriptions_.maybe_sent();
  std::erase_if(carriers, [&](uint32_t ssrc) {
    if (resolution_level(ssrc) != level) return true;
    const auto shown = shown_.find(ssrc);
    return shown != shown_.end() && shown->second.proven && shown->second.uid != uid;
  });
  return carriers;
}

void RemotePublications::hand_over_video(uint64_t holder, const PlaxStreamInfo& stream,
                                         uint64_t uid, Outcome& outcome) {
  PlaxStreamInfo held = stream;
  if (const Video* video = find_video(stream.ssrc)) {
    held.name = video->entry.stream_name;
    held.limits = video->entry.limits;
  }
  refused_video_[holder].insert_or_assign(stream.ssrc, Claim{std::move(held)});
  remove_video(holder, stream.ssrc, outcome);
  add_video(uid, stream, outcome);
}

// The member whose media has shown the stream takes it back from whoever holds it; one that has not
// shown it, only from a claim that took it while the member had let it go.
bool RemotePublications::takes_back(uint64_t uid, uint32_t ssrc) const {
  const Video* held = find_video(ssrc);
  if (!held || held->entry.uid == uid) return false;
  const auto shown = shown_.find(ssrc);
  return shown != shown_.end() ? shown->second.uid == uid : held->released_by == uid;
}

// As a hand-over, after what the list itself changed has been reported.
void RemotePublications::take_back(const Outcome& announced) {
  if (announced.taken_back.empty()) return;
  Outcome outcome{.origin = announced.origin, .is_full_list = false};
  for (const auto& [uid, stream] : announced.taken_back) {
    const Video* held = find_video(stream.ssrc);
    if (!held) {
      add_video(uid, stream, outcome);
      continue;
    }
    const uint64_t holder = held->entry.uid;
    if (hand_overs_.admit(now_ms())) {
      ELOG(kWarning,
           "[pub_sub]%s, uid %lld takes its ssrc %x back from uid %lld, whose claim took it while "
           "it "
           "was withdrawn; %llu more handed over since the last line",
           announced.origin, logged_uid(uid), stream.ssrc, logged_uid(holder),
           static_cast<unsigned long long>(hand_overs_.held_back()));
    }
    hand_over_video(holder, stream, uid, outcome);
  }
  report_hand_over(outcome);
}

// What the member's media has shown and it no longer announces stays its own across a pause, when
// it announces the same stream again; a stream of another source is what it publishes now, as
// after a login that the relay numbered anew, and those that it has let go are free.
void RemotePublications::let_go_for_new_source(uint64_t uid, uint32_t ssrc) {
  std::erase_if(shown_, [&](const auto& shown) {
    const Video* video = find_video(shown.first);
    return shown.second.uid == uid && (!video || video->entry.uid != uid) &&
           !are_layers_of_one_source(shown.first, ssrc);
  });
}

const RemotePublications::Video* RemotePublications::find_video(uint32_t ssrc) const {
  for (const auto* videos : {&announced_, &pending_}) {
    if (const auto video = videos->find(ssrc); video != videos->end()) return &video->second;
  }
  return nullptr;
}

// A member numbers the audio and the video of one source alike above their low five bits.
void RemotePublications::hand_over_audio(uint64_t uid, uint32_t video_ssrc, Outcome& outcome) {
  const auto claim = refused_audio_.find(uid);
  if (claim == refused_audio_.end() || claim->second >> 5 != video_ssrc >> 5) return;
  const uint32_t ssrc = claim->second;
  const std::optional<uint64_t> holder = owner_of(ssrc);
  if (holder == client_id_) return;
  refused_audio_.erase(claim);
  if (holder) {
    refused_audio_.insert_or_assign(*holder, ssrc);
    withdraw_audio(*holder, ssrc, outcome);
  }
  set_audio(uid, ssrc);
  outcome.withdrawn_audio.erase(uid);
}

void RemotePublications::confirm_unchanged(uint32_t ssrc) {
  if (!is_video_ssrc(ssrc)) {
    ELOG(kInfo, "%s, audio unchanged pub,ssrc %x", kFullListTag, ssrc);
  } else if (!announced_.contains(ssrc)) {
    ELOG(kError, "%s, can not find ssrc %x in remote_pubstream_list_", kFullListTag, ssrc);
  } else {
    const uint64_t uid = announced_.at(ssrc).entry.uid;
    ELOG(kInfo, "%s, unchanged pub,uid %lld ssrc %x", kFullListTag, logged_uid(uid), ssrc);
    list_video(uid, ssrc);
  }
}

void RemotePublications::set_audio(uint64_t uid, uint32_t ssrc) {
  audio_.insert_or_assign(uid, Audio{SubId(sub_id_slots_), ssrc});
}

void RemotePublications::withdraw_audio(uint64_t uid, uint32_t ssrc, Outcome& outcome) {
  const auto audio = audio_.find(uid);
  if (audio == audio_.end() || audio->second.ssrc != ssrc) return;
  audio_.erase(audio);
  outcome.withdrawn_audio.insert(uid);
}

void RemotePublications::add_video(uint64_t uid, const PlaxStreamInfo& stream, Outcome& outcome,
                                   std::optional<uint64_t> released_by) {
  SubId id(sub_id_slots_);
  StreamEntry entry = StreamEntry::of_publication(uid, stream, id.value());
  Video video{std::move(id), std::move(entry), released_by};

  if (joined_members_.contains(uid)) {
    pending_.erase(stream.ssrc);
    announce(std::move(video));
    outcome.members_with_new_video.insert(uid);
  } else {
    ELOG(kInfo, "[pub_sub]%s, recv remote publish user %lld ssrc %x,but need to wait user join!",
         outcome.origin, logged_uid(uid), stream.ssrc);
    pending_.insert_or_assign(stream.ssrc, std::move(video));
  }
  outcome.has_new_video = true;
  // Only the member's own withdrawal is undone: another's still goes out.
  if (const auto withdrawn = outcome.withdrawn_video.find(stream.ssrc);
      withdrawn != outcome.withdrawn_video.end() && withdrawn->second == uid) {
    outcome.withdrawn_video.erase(withdrawn);
  }
}

void RemotePublications::update_video(const PlaxStreamInfo& stream) {
  if (!announced_.contains(stream.ssrc)) log_unknown("publish_updated_callback", stream.ssrc);
  for (auto* videos : {&announced_, &pending_}) {
    const auto video = videos->find(stream.ssrc);
    if (video == videos->end()) continue;
    video->second.entry.stream_name = stream.name;
    video->second.entry.limits = stream.limits;
  }
}

void RemotePublications::release_video(uint64_t uid, uint32_t ssrc, Outcome& outcome) {
  if (owner_of(ssrc) == uid) {
    for (auto& [claimant, claims] : refused_video_) {
      if (const auto claim = claims.find(ssrc); claim != claims.end())
        claim->second.released_by = uid;
    }
  }
  remove_video(uid, ssrc, outcome);
}

void RemotePublications::remove_video(uint64_t uid, uint32_t ssrc, Outcome& outcome) {
  pending_.erase(ssrc);
  const auto video = announced_.extract(ssrc);
  if (!video) {
    log_unknown(outcome.origin, ssrc);
    if (outcome.is_full_list) outcome.withdrawn_video[ssrc] = uid;
    return;
  }
  const StreamEntry& entry = video.mapped().entry;
  if (stream_lines_.admit()) {
    PrintStream(outcome.is_full_list ? "[pub_sub][process_publish_list][remove_stream]"
                                     : "[pub_sub][publish_updated][remove_stream]",
                entry);
  }
  outcome.withdrawn_video[ssrc] = entry.uid;
  unlist_video(entry.uid, ssrc);
}

void RemotePublications::announce(Video video) {
  const uint32_t ssrc = video.entry.ssrc;
  if (stream_lines_.admit()) {
    PrintStream("[pub_sub][process_add_pendding_publish][add_stream]", video.entry);
  }
  list_video(video.entry.uid, ssrc);
  announced_.insert_or_assign(ssrc, std::move(video));
}

void RemotePublications::list_video(uint64_t uid, uint32_t ssrc) {
  std::vector<uint32_t>& list = video_lists_[uid];
  if (std::ranges::find(list, ssrc) == list.end()) list.push_back(ssrc);
}

void RemotePublications::unlist_video(uint64_t uid, uint32_t ssrc) {
  std::vector<uint32_t>& list = video_lists_[uid];
  std::erase(list, ssrc);
  if (list.empty()) video_lists_.erase(uid);
}

bool RemotePublications::has_video(uint64_t uid) const {
  return std::ranges::any_of(announced_,
                             [uid](const auto& video) { return video.second.entry.uid == uid; });
}

bool RemotePublications::is_contested(uint32_t ssrc) const {
  return std::ranges::any_of(refused_video_,
                             [ssrc](const auto& claims) { return claims.second.contains(ssrc); });
}

bool RemotePublications::requests_other_than(uint64_t uid, uint32_t ssrc) const {
  return std::ranges::any_of(announced_, [&](const auto& video) {
    return video.second.entry.uid == uid && video.first != ssrc &&
           resolution_level(video.first) == resolution_level(ssrc) &&
           subscriptions_.is_requested(video.first);
  });
}

void RemotePublications::report_increment(const Outcome& outcome) {
  if (outcome.has_new_video && !video_lists_.empty()) {
    log_report(outcome.origin, "remote_publish_callback", "stream_ssrc_pub_map_",
               video_lists_.size());
  }
  if (!outcome.members_with_new_video.empty()) {
    log_report(outcome.origin, "remote_publish_callback", "stream_ssrc_pub_map_local",
               outcome.members_with_new_video.size());
  }
  for (const uint64_t uid : outcome.members_with_new_video) report_video(uid);

  if (!outcome.withdrawn_video.empty()) {
    log_report(outcome.origin, "remote_unpublish_callback", "remove_final_pubstream_map_",
               outcome.withdrawn_video.size());
  }
  report_withdrawals(outcome);
  report_audio(outcome);
}

// The former holder's withdrawal goes first, so that its subscription is let go before the owner's
// is made; what the former holder still announces is reported again.
void RemotePublications::report_hand_over(const Outcome& outcome) {
  report_withdrawals(outcome);
  std::set<uint64_t> holders;
  for (const auto& [ssrc, holder] : outcome.withdrawn_video) holders.insert(holder);
  for (const uint64_t holder : holders) report_video(holder);
  for (const uint64_t uid : outcome.members_with_new_video) report_video(uid);
  report_audio(outcome);
}

void RemotePublications::report_full_list(const Outcome& outcome) {
  log_report(outcome.origin, "remote_publish_callback", "stream_ssrc_pub_map", video_lists_.size());
  for (const auto& [uid, ssrcs] : video_lists_) report_video(uid);
  report_withdrawals(outcome);
  report_audio(outcome);
}

void RemotePublications::report_video(uint64_t uid) {
  if (!video_lists_.contains(uid)) return;
  reports_.add(&SubscribeCallbacks::remote_publish_callback, uid, video_lists_.at(uid));
}

// A full list has just reported what a member still publishes, so it reports as withdrawn only
// those who are left with nothing.
void RemotePublications::report_withdrawals(const Outcome& outcome) {
  std::set<uint64_t> reported;
  for (const auto& [ssrc, uid] : outcome.withdrawn_video) {
    if (outcome.is_full_list && has_video(uid)) continue;
    if (reported.insert(uid).second) {
      reports_.add(&SubscribeCallbacks::remote_unpublish_callback, uid);
    }
  }
}

void RemotePublications::report_audio(const Outcome& outcome) {
  for (const uint64_t uid : outcome.withdrawn_audio) {
    if (!audio_.contains(uid))
      reports_.add(&SubscribeCallbacks::remote_unpublish_audio_callback, uid);
  }
  if (audio_.empty()) return;
  log_report(outcome.origin, "remote_publish_audio_callback", "audio_stream_ssrc_pub_map_",
             audio_.size());
  for (const auto& [uid, audio] : audio_) {
    reports_.add(&SubscribeCallbacks::remote_publish_audio_callback, uid, audio.ssrc);
  }
}

}  // namespace plax
