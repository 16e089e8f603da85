/*
 * Files frame numbers under their protection group in a map ordered by key, and passes groups
 * pushed out of it through a second one ordered by first sighting, from which they are handed back
 * for withdrawal.
 */
#include "engine/session/protection_groups.h"

#include <algorithm>

namespace plax {

std::vector<GroupRange> ProtectionGroups::record(GroupRange group, uint32_t frame_num,
                                                 int64_t now_ms) {
  if (groups_.size() >= kMaxGroups) {
    const auto oldest = groups_.begin();
    leaving_.emplace(oldest->second.first_seen_ms, range_of(oldest->first));
    groups_.erase(oldest);
  }
  // A group already on record keeps its first-seen time and its frames; try_emplace fills in only
  // a new one.
  const auto entry = groups_.try_emplace(key_of(group), Group{now_ms, {}}).first;
  std::vector<uint32_t>& frames = entry->second.frames;
  if (std::ranges::find(frames, frame_num) == frames.end()) frames.push_back(frame_num);

  std::vector<GroupRange> withdrawn;
  while (!leaving_.empty()) {
    const auto longest = leaving_.begin();
    const bool too_old = now_ms - longest->first > kVideoResendAgeMs;
    // The front was first seen earliest, so when it may stay, those behind it may too.
    if (!too_old && leaving_.size() <= kMaxLeaving) break;
    withdrawn.push_back(longest->second);
    leaving_.erase(longest);
  }
  return withdrawn;
}

size_t ProtectionGroups::frames_in(GroupRange group) const {
  const auto found = groups_.find(key_of(group));
  return found == groups_.end() ? 0 : found->second.frames.size();
}

}  // namespace plax
