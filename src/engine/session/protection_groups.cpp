#include "engine/session/protection_groups.h"

#include <algorithm>

namespace plax {

std::optional<GroupRange> ProtectionGroups::record(GroupRange group, uint32_t frame_num) {
  std::optional<GroupRange> evicted;
  if (frames_.size() >= kMaxGroups) {
    const uint64_t oldest = frames_.begin()->first;
    evicted = GroupRange{static_cast<uint32_t>(oldest >> 32), static_cast<uint32_t>(oldest)};
    frames_.erase(frames_.begin());
  }
  std::vector<uint32_t>& frames = frames_[key_of(group)];
  if (std::ranges::find(frames, frame_num) == frames.end()) frames.push_back(frame_num);
  return evicted;
}

size_t ProtectionGroups::frames_in(GroupRange group) const {
  const auto found = frames_.find(key_of(group));
  return found == frames_.end() ? 0 : found->second.size();
}

}  // namespace plax
