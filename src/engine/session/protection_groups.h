// Which regular frames of a member came in which protection group, for the few most recent
// groups. A group that falls out of the record is no longer worth repairing: what its
// transmission still asks for of it is withdrawn. Not thread-safe: the check-packet worker owns
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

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

  // Files `frame_num` under its group. While the record is full, every packet first makes the
  // group with the smallest key (first, then last) leave, even its own, and returns it.
  std::optional<GroupRange> record(GroupRange group, uint32_t frame_num);
  // How many frames the group is known to carry; 0 when it is not in the record.
  size_t frames_in(GroupRange group) const;
  size_t size() const { return frames_.size(); }

 private:
  static uint64_t key_of(GroupRange group) { return uint64_t{group.first} << 32 | group.last; }

  std::map<uint64_t, std::vector<uint32_t>> frames_;
};

}  // namespace plax
