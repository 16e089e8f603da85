#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/session/member.h"

namespace plax {

// The other members of the call by uid. Thread-safe; its lock is never held while a member is
// used, so a member that is removed lives on until the last worker lets it go.
class MemberTable {
 public:
  using MemberPtr = std::shared_ptr<Member>;

  MemberPtr find(uint64_t uid) const;
  // Returns the member that it replaces, if any.
  MemberPtr put(MemberPtr member);
  MemberPtr remove(uint64_t uid);
  // Takes out those that were silent since the last call, and starts a new period for the rest.
  std::vector<MemberPtr> take_silent();

  size_t size() const;
  bool empty() const { return size() == 0; }
  // In uid order.
  std::vector<MemberPtr> all() const;
  // The lowest protocol version among the members, or ours when there are none. Kept as the
  // members come and go, since every join asks for it.
  uint8_t lowest_version() const;

 private:
  // Under `mutex_`.
  void count_in(const MemberPtr& member);
  void count_out(const MemberPtr& member);

  mutable std::mutex mutex_;  // Guards the two below.
  std::map<uint64_t, MemberPtr> members_;
  // How many members speak each protocol version. A member's version is fixed once it is made.
  std::array<uint32_t, 256> members_by_version_{};
};

}  // namespace plax
