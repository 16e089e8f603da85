#pragma once

#include <cstdint>
#include <optional>

namespace plax {

// Groups packets that left within a few milliseconds, and compares each finished group with the
// one before it.
class InterArrival {
 public:
  struct Deltas {
    int64_t send_ms = 0;
    int64_t arrival_ms = 0;
  };

  // Gives the deltas when this packet is the first of a new group.
  std::optional<Deltas> ComputeDeltas(int64_t send_ms, int64_t arrival_ms, int64_t local_ms);

 private:
  struct Group {
    int64_t first_send_ms = 0;
    int64_t last_send_ms = 0;
    int64_t last_arrival_ms = 0;
    int64_t last_local_ms = 0;
  };

  bool starts_new_group(int64_t send_ms, int64_t arrival_ms) const;

  std::optional<Group> current_;
  std::optional<Group> previous_;
  int reordered_in_a_row_ = 0;
};

}  // namespace plax
