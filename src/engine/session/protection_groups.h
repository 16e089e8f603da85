// Which regular frames of a member came in which protection group, for the few most recent
// groups. A group that falls out of the record once the sender would no longer send it again is
// not worth repairing: what its transmission still asks for of it is withdrawn. Not thread-safe:
// the check-packet worker owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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

  // Files `frame_num` under its group, first seen at `now_ms` when it is new. While the record is
  // full, every packet first makes the group with the smallest key (first, then last) leave, even
  // its own; it is returned when it is too old to be sent again. A younger one may still be
  // repaired, which at a high packet rate eleven groups do not leave time for.
  std::optional<GroupRange> record(GroupRange group, uint32_t frame_num, int64_t now_ms);
  // How many frames the group is known to carry; 0 when it is not in the record.
  size_t frames_in(GroupRange group) const;
  size_t size() const { return groups_.size(); }

 private:
  static uint64_t key_of(GroupRange group) { return uint64_t{group.first} << 32 | group.last; }

  struct Group {
    int64_t first_seen_ms = 0;
    std::vector<uint32_t> frames;
  };

  std::map<uint64_t, Group> groups_;
};

}  // namespace plax
