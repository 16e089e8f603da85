#include "engine/session/protection_groups.h"

#include <algorithm>

namespace plax {

std::optional<GroupRange> ProtectionGroups::record(GroupRange group, uint32_t frame_num,
                                                   int64_t now_ms) {
  std::optional<GroupRange> withdrawn;
  if (groups_.size() >= kMaxGroups) {
    const auto oldest = groups_.begin();
    if (now_ms - oldest->second.first_seen_ms > kVideoResendAgeMs) {
      withdrawn = GroupRange{static_cast<uint32_t>(oldest->first >> 32),
                             static_cast<uint32_t>(oldest->first)};
    }
    groups_.erase(oldest);
  }
  const auto entry = groups_.try_emplace(key_of(group), Group{now_ms, {}}).first;
  std::vector<uint32_t>& frames = entry->second.frames;
  if (std::ranges::find(frames, frame_num) == frames.end()) frames.push_back(frame_num);
  return withdrawn;
}

size_t ProtectionGroups::frames_in(GroupRange group) const {
  const auto found = groups_.find(key_of(group));
  return found == groups_.end() ? 0 : found->second.frames.size();
}

}  // namespace plax
