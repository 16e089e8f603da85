// The members of a call with their receivers, and what outlasts a member's presence: its account
// name and whether its audio or video is black-listed. Thread-safe: receivers are handed out as
// shared pointers and used outside the lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plax {

class PlaxVoipAudioReceiver;
class VoipVideoReceiver;

struct MemberRecord {
  std::shared_ptr<PlaxVoipAudioReceiver> audio;
  std::shared_ptr<VoipVideoReceiver> video;
};

using MemberList = std::vector<std::pair<uint64_t, MemberRecord>>;  // In uid order.

class VoipMemberManager {
 public:
  // Enters a member, and takes out the record that it replaces, or every other one when
  // `replace_all`. The caller stops what comes back.
  MemberList Add(uint64_t uid, MemberRecord record, bool replace_all);
  std::optional<MemberRecord> Remove(uint64_t uid);
  MemberList RemoveAll();

  MemberList Snapshot() const;
  // Under the lock, without copying the records: `function` must not call back in.
  template <typename Function>
  void ForEachVideoReceiver(Function function) const {
    std::lock_guard lock(mutex_);
    for (const auto& [uid, record] : members_) {
      if (record.video) function(std::as_const(*record.video));
    }
  }
  size_t count() const;
  std::shared_ptr<PlaxVoipAudioReceiver> GetAudioReceiver(uint64_t uid) const;
  std::shared_ptr<VoipVideoReceiver> GetVideoReceiver(uint64_t uid) const;
  // In the order of their last join.
  std::vector<uint64_t> join_order() const;

  // Black lists are kept by uid as a signed number, which orders them.
  void SetBlack(uint64_t uid, bool black, bool audio);
  bool IsBlack(uint64_t uid, bool audio) const;
  std::vector<uint64_t> GetBlackList(bool audio) const;

  // A uid keeps the first account that it is given; false for a later one.
  bool AddAccount(uint64_t uid, const std::string& account);
  // Empty when unknown.
  std::string GetAccount(uint64_t uid) const;
  // The lowest uid with that account, or 0.
  uint64_t GetUidByAccount(const std::string& account) const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, MemberRecord> members_;
  std::vector<uint64_t> join_order_;
  std::map<int64_t, bool> audio_black_;
  std::map<int64_t, bool> video_black_;
  std::map<uint64_t, std::string> accounts_;
};

}  // namespace plax
