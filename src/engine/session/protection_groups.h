// Which regular frames of a member came in which protection group, for the few most recent
// groups. A group that falls out of the record is not worth repairing once its sender would no
// longer send it again: what its transmission still asks for of it is then withdrawn. Not
// thread-safe: the check-packet worker owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/recovery/transmission_types.h"

namespace plax {

// A protection group's packets, in the sender's transport sequence numbers.
struct GroupRange {
  uint32_t first = 0;
  uint32_t last = 0;

  bool operator==(const GroupRange&) const = default;
};

class ProtectionGroups {
 public:
  static constexpr size_t kMaxGroups = 11;
  // How many groups that have left the record may wait to grow too old: well above what a stream
  // of a few Mbit/s leaves in kVideoResendAgeMs. Past it, the one first seen earliest goes at once.
  static constexpr size_t kMaxLeaving = 256;

  // Files `frame_num` under its group, first seen at `now_ms` when it is new. While the record is
  // full, every packet first makes the group with the smallest key (first, then last) leave, even
  // its own. A group that leaves young may still be repaired, which at a high packet rate eleven
  // groups do not leave time for; it waits until it is older than kVideoResendAgeMs. Returns the
  // groups that have left and are now that old, the one first seen earliest first, each once:
  // their repairs are to be withdrawn.
  std::vector<GroupRange> record(GroupRange group, uint32_t frame_num, int64_t now_ms);
  // How many frames the group is known to carry; 0 when it is not in the record.
  size_t frames_in(GroupRange group) const;
  size_t size() const { return groups_.size(); }
  size_t leaving() const { return leaving_.size(); }

 private:
  static uint64_t key_of(GroupRange group) { return uint64_t{group.first} << 32 | group.last; }
  static GroupRange range_of(uint64_t key) {
    return {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)};
  }

  struct Group {
    int64_t first_seen_ms = 0;
    std::vector<uint32_t> frames;
  };

  std::map<uint64_t, Group> groups_;
  // By the time each was first seen.
  std::multimap<int64_t, GroupRange> leaving_;
};

}  // namespace plax
