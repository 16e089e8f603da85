/*
 * A uid map and a count of members per protocol version change together under one lock, so the
 * lowest version is found without visiting the members. Whatever is taken out is handed to the
 * caller, so a last reference is released outside the lock.
 */
#include "engine/session/member_table.h"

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
  // Counting comes first because the move below empties the pointer. On a rejoin with another
  // version, the old record's version is counted out separately.
  count_in(member);
  MemberPtr& slot = members_[member->uid];
  MemberPtr replaced = std::exchange(slot, std::move(member));
  if (replaced) count_out(replaced);
  return replaced;
}

MemberTable::MemberPtr MemberTable::remove(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  const auto found = members_.find(uid);
  if (found == members_.end()) return nullptr;
  MemberPtr member = std::move(found->second);
  members_.erase(found);
  count_out(member);
  return member;
}

std::vector<MemberTable::MemberPtr> MemberTable::take_silent() {
  const std::lock_guard lock(mutex_);
  std::vector<MemberPtr> silent;
  for (auto it = members_.begin(); it != members_.end();) {
    // Reading and clearing in one atomic step loses no sign of life that arrives in between.
    if (it->second->echo_count.exchange(0) == 0) {
      count_out(it->second);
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
  // The search stops below our own version, so newer members never raise the result: if ours were
  // 45, members at 47 and 50 would give 45.
  for (size_t version = 0; version < kProtocolVersion; ++version) {
    if (members_by_version_[version] != 0) return static_cast<uint8_t>(version);
  }
  return kProtocolVersion;
}

void MemberTable::count_in(const MemberPtr& member) {
  ++members_by_version_[member->version];
}

void MemberTable::count_out(const MemberPtr& member) {
  --members_by_version_[member->version];
}

}  // namespace plax
