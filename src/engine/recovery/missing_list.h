// The sequence numbers of one kind of media that have not arrived. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "engine/protocol/arq_stats.h"

namespace plax {

// What a codec says about a packet that arrived or was rebuilt.
struct NackPacketInfo {
  uint32_t tsn = 0;
  std::optional<uint32_t> source_number;  // Repair packets have none.
  // The numbers that the packet accounts for: its FEC group, or itself alone.
  uint32_t run_start = 0;
  uint32_t run_end = 0;
};

struct NackItem {
  int64_t first_missed_ms = 0;
  std::optional<int64_t> last_nack_ms{};
  // Video: the end of the run that the number lies in, if a packet of that run showed the gap.
  std::optional<uint32_t> revealing_sequence{};
  std::optional<int64_t> abandoned_ms{};  // Audio: when it stopped being of use.
};

class MissingList {
 public:
  // Whether an entry may be asked for, as far as its kind of media is concerned.
  using Eligibility = std::function<bool(NackItem&)>;

  // A stream that advances by this much has started afresh, and what it skipped is not missing.
  static constexpr uint32_t kMaxAdvance = 200;

  // Adds `count` numbers from `first`, or empties the list if it would grow beyond 1000.
  void add_missing(uint32_t first, uint32_t count, int64_t now_ms);
  // Takes a number off. If it had been asked for, returns how long it was missing.
  std::optional<int64_t> on_arrival(uint32_t tsn, int64_t now_ms);
  // Returns how many entries were dropped.
  size_t remove_range(uint32_t first, uint32_t last);

  // The lowest numbers that are eligible and were not asked for a moment ago, 51 at most. Marks
  // them as asked for.
  std::vector<uint32_t> take_batch(const Eligibility& eligible, uint32_t rtt_ms, int64_t now_ms,
                                   ArqRecvStat::Medium& stat);

  std::map<uint32_t, NackItem>& items() { return items_; }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

 private:
  std::map<uint32_t, NackItem> items_;
};

}  // namespace plax
