#include "engine/session/member_table.h"

#include <algorithm>
#include <utility>

#include "engine/protocol/super_header.h"

namespace plax {

MemberTable::MemberPtr MemberTable::find(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  const auto found = members_.find(uid);
  return found == members_.end() ? nullptr : found->second;
}

MemberTable::MemberPtr MemberTable::put(MemberPtr member) {
  const std::lock_guard lock(mutex_);
  MemberPtr& slot = members_[member->uid];
  return std::exchange(slot, std::move(member));
}

MemberTable::MemberPtr MemberTable::remove(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  const auto found = members_.find(uid);
  if (found == members_.end()) return nullptr;
  MemberPtr member = std::move(found->second);
  members_.erase(found);
  return member;
}

std::vector<MemberTable::MemberPtr> MemberTable::take_silent() {
  const std::lock_guard lock(mutex_);
  std::vector<MemberPtr> silent;
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->second->echo_count.exchange(0) == 0) {
      silent.push_back(std::move(it->second));
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
  return silent;
}

size_t MemberTable::size() const {
  const std::lock_guard lock(mutex_);
  return members_.size();
}

std::vector<MemberTable::MemberPtr> MemberTable::all() const {
  const std::lock_guard lock(mutex_);
  std::vector<MemberPtr> all;
  all.reserve(members_.size());
  for (const auto& [uid, member] : members_) all.push_back(member);
  return all;
}

uint8_t MemberTable::lowest_version() const {
  const std::lock_guard lock(mutex_);
  uint8_t lowest = kProtocolVersion;
  for (const auto& [uid, member] : members_) lowest = std::min<uint8_t>(lowest, member->version);
  return lowest;
}

}  // namespace plax
