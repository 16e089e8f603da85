#include "sdk/call/member_manager.h"

#include <algorithm>

namespace plax {

MemberList VoipMemberManager::Add(uint64_t uid, MemberRecord record, bool replace_all) {
  MemberList removed;
  std::lock_guard lock(mutex_);
  if (replace_all) {
    for (auto& entry : members_) removed.emplace_back(entry.first, std::move(entry.second));
    members_.clear();
    join_order_.clear();
  } else if (auto found = members_.find(uid); found != members_.end()) {
    removed.emplace_back(uid, std::move(found->second));
    members_.erase(found);
  }
  if (uid != 0) {
    std::erase(join_order_, uid);
    join_order_.push_back(uid);
  }
  members_[uid] = std::move(record);
  return removed;
}

std::optional<MemberRecord> VoipMemberManager::Remove(uint64_t uid) {
  std::lock_guard lock(mutex_);
  std::erase(join_order_, uid);
  const auto found = members_.find(uid);
  if (found == members_.end()) return std::nullopt;
  MemberRecord record = std::move(found->second);
  members_.erase(found);
  return record;
}

MemberList VoipMemberManager::RemoveAll() {
  MemberList removed;
  std::lock_guard lock(mutex_);
  for (auto& entry : members_) removed.emplace_back(entry.first, std::move(entry.second));
  members_.clear();
  join_order_.clear();
  return removed;
}

MemberList VoipMemberManager::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {members_.begin(), members_.end()};
}

size_t VoipMemberManager::count() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

std::shared_ptr<PlaxVoipAudioReceiver> VoipMemberManager::GetAudioReceiver(uint64_t uid) const {
  std::lock_guard lock(mutex_);
  const auto found = members_.find(uid);
  return found == members_.end() ? nullptr : found->second.audio;
}

std::shared_ptr<VoipVideoReceiver> VoipMemberManager::GetVideoReceiver(uint64_t uid) const {
  std::lock_guard lock(mutex_);
  const auto found = members_.find(uid);
  return found == members_.end() ? nullptr : found->second.video;
}

std::vector<uint64_t> VoipMemberManager::join_order() const {
  std::lock_guard lock(mutex_);
  return join_order_;
}

void VoipMemberManager::SetBlack(uint64_t uid, bool black, bool audio) {
  std::lock_guard lock(mutex_);
  (audio ? audio_black_ : video_black_)[static_cast<int64_t>(uid)] = black;
}

bool VoipMemberManager::IsBlack(uint64_t uid, bool audio) const {
  std::lock_guard lock(mutex_);
  const auto& list = audio ? audio_black_ : video_black_;
  const auto found = list.find(static_cast<int64_t>(uid));
  return found != list.end() && found->second;
}

std::vector<uint64_t> VoipMemberManager::GetBlackList(bool audio) const {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> uids;
  for (const auto& [uid, black] : audio ? audio_black_ : video_black_) {
    if (black) uids.push_back(static_cast<uint64_t>(uid));
  }
  return uids;
}

bool VoipMemberManager::AddAccount(uint64_t uid, const std::string& account) {
  std::lock_guard lock(mutex_);
  return accounts_.emplace(uid, account).second;
}

std::string VoipMemberManager::GetAccount(uint64_t uid) const {
  std::lock_guard lock(mutex_);
  const auto found = accounts_.find(uid);
  return found == accounts_.end() ? std::string() : found->second;
}

uint64_t VoipMemberManager::GetUidByAccount(const std::string& account) const {
  std::lock_guard lock(mutex_);
  for (const auto& [uid, name] : accounts_) {
    if (name == account) return uid;
  }
  return 0;
}

}  // namespace plax
