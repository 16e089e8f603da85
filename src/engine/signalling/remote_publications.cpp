#include "engine/signalling/remote_publications.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/signalling/ssrc.h"

namespace plax {
namespace {

constexpr char kFullListTag[] = "[pub_sub][login/relogin]process_publish_list";

bool holds(const PlaxPubStream& list, uint32_t ssrc) {
  return std::ranges::find(list.streams, ssrc, &PlaxStreamInfo::ssrc) != list.streams.end();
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
  if (std::exchange(full_list_pending_, false)) {
    ELOG(kInfo, "%s -- begin", kFullListTag);
    Outcome outcome{.origin = "process_publish_list", .is_full_list = true};
    for (const auto& [uid, member_changes] : changes) {
      if (uid != client_id_) apply_full_list(uid, member_changes, outcome);
    }
    report_full_list(outcome);
    ELOG(kInfo, "%s -- end", kFullListTag);
  } else {
    Outcome outcome{.origin = "publish_updated_callback", .is_full_list = false};
    for (const auto& [uid, member_changes] : changes) {
      if (uid != client_id_) apply_increment(uid, member_changes, outcome);
    }
    report_increment(outcome);
  }
  if (const uint64_t held = stream_lines_.take_held_back()) {
    ELOG(kInfo, "[pub_sub]%llu added or removed streams not written since the last line",
         static_cast<unsigned long long>(held));
  }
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
  std::erase_if(pending_, [uid](const auto& video) { return video.second.entry.uid == uid; });
}

const StreamEntry* RemotePublications::find_layer(uint64_t uid, VideoSimulcastRes layer) const {
  for (const auto& [ssrc, video] : announced_) {
    if (video.entry.uid == uid && resolution_level(ssrc) == requested_level(layer)) {
      return &video.entry;
    }
  }
  ELOG(kError,
       "[pub_sub]subscribe video, not find ssrc in remote pubstream list, "
       "remote_pubstream_list_() = %zu\n",
       announced_.size());
  for (const auto& [ssrc, video] : announced_) {
    ELOG(kError, "[pub_sub]subscribe video, remote pubstream list, ssrc %x", ssrc);
  }
  return nullptr;
}

// A stream that is both removed and added has only changed its limits, which nobody is told.
void RemotePublications::apply_increment(uint64_t uid, const PublishChangeList& changes,
                                         Outcome& outcome) {
  for (const PlaxStreamInfo& stream : changes.removed.streams) {
    if (holds(changes.added, stream.ssrc)) continue;
    if (is_video_ssrc(stream.ssrc)) {
      if (!refuses_claim(uid, stream.ssrc, "withdraw", outcome)) {
        remove_video(uid, stream.ssrc, outcome);
      }
    } else if (audio_.contains(uid) && audio_.at(uid).ssrc == stream.ssrc) {
      audio_.erase(uid);
    }
  }
  for (const PlaxStreamInfo& stream : changes.added.streams) {
    if (!is_video_ssrc(stream.ssrc)) {
      set_audio(uid, stream.ssrc);
    } else if (holds(changes.removed, stream.ssrc)) {
      if (!refuses_claim(uid, stream.ssrc, "change", outcome)) update_video(stream);
    } else if (refuses_claim(uid, stream.ssrc, "take over", outcome)) {
      // Dropped, as a duplicate of one's own is below.
    } else if (announced_.contains(stream.ssrc)) {
      log_duplicate(outcome.origin, stream.ssrc);
    } else {
      add_video(uid, stream, outcome);
    }
  }
}

void RemotePublications::apply_full_list(uint64_t uid, const PublishChangeList& changes,
                                         Outcome& outcome) {
  for (const PlaxStreamInfo& stream : changes.unchanged.streams) confirm_unchanged(stream.ssrc);

  for (const PlaxStreamInfo& stream : changes.removed.streams) {
    if (is_video_ssrc(stream.ssrc)) {
      if (refuses_claim(uid, stream.ssrc, "withdraw", outcome)) continue;
      ELOG(kInfo, "%s, unpub,uid %lld ssrc %x", kFullListTag, logged_uid(uid), stream.ssrc);
      remove_video(uid, stream.ssrc, outcome);
    } else {
      ELOG(kInfo, "%s, audio unchanged pub,ssrc %x", kFullListTag, stream.ssrc);
      audio_.erase(uid);
    }
  }
  for (const PlaxStreamInfo& stream : changes.added.streams) {
    if (is_video_ssrc(stream.ssrc)) {
      if (refuses_claim(uid, stream.ssrc, "take over", outcome)) continue;
      if (announced_.contains(stream.ssrc)) log_duplicate(outcome.origin, stream.ssrc);
      ELOG(kInfo, "%s, pub video,uid %lld ssrc %x", kFullListTag, logged_uid(uid), stream.ssrc);
      add_video(uid, stream, outcome);
    } else {
      ELOG(kInfo, "%s, pub audio,uid %lld ssrc %x", kFullListTag, logged_uid(uid), stream.ssrc);
      set_audio(uid, stream.ssrc);
    }
  }
}

std::optional<uint64_t> RemotePublications::owner_of(uint32_t ssrc) const {
  if (own_.numbers_own_stream(ssrc)) return client_id_;
  for (const auto* videos : {&announced_, &pending_}) {
    if (const auto video = videos->find(ssrc); video != videos->end()) {
      return video->second.entry.uid;
    }
  }
  return std::nullopt;
}

// The service lists each member's streams as that member published them, so a member may name
// any stream, another's among them. Were it taken at its word, a list that names another's
// stream and then no longer does would withdraw it from everyone who receives it.
bool RemotePublications::refuses_claim(uint64_t uid, uint32_t ssrc, const char* claim,
                                       const Outcome& outcome) {
  const std::optional<uint64_t> owner = owner_of(ssrc);
  if (!owner || *owner == uid) return false;
  if (refused_claims_.admit(now_ms())) {
    ELOG(kWarning,
         "[pub_sub]%s, uid %lld may not %s the ssrc %x of uid %lld: a stream is its first "
         "announcer's, %llu refused since the last line",
         outcome.origin, logged_uid(uid), claim, ssrc, logged_uid(*owner),
         static_cast<unsigned long long>(refused_claims_.held_back() + 1));
  }
  return true;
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

void RemotePublications::add_video(uint64_t uid, const PlaxStreamInfo& stream, Outcome& outcome) {
  SubId id(sub_id_slots_);
  StreamEntry entry = StreamEntry::of_publication(uid, stream, id.value());
  Video video{std::move(id), std::move(entry)};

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
  outcome.withdrawn_video.erase(stream.ssrc);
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
  if (audio_.empty()) return;
  log_report(outcome.origin, "remote_publish_audio_callback", "audio_stream_ssrc_pub_map_",
             audio_.size());
  for (const auto& [uid, audio] : audio_) {
    reports_.add(&SubscribeCallbacks::remote_publish_audio_callback, uid, audio.ssrc);
  }
}

}  // namespace plax
