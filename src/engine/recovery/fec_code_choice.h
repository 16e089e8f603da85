// The code with which a stream is packed, and the one that replaces it when the open group closes.
// Thread-safe: rate control sets what the sending thread reads.
#pragma once

#include <mutex>
#include <optional>

#include "engine/recovery/transmission_types.h"

namespace plax {

class FecCodeChoice {
 public:
  // A `k` of 0 means no FEC; any other pair that is no code means (8, 11).
  explicit FecCodeChoice(FecGroupSize initial);

  std::optional<FecGroupSize> current() const;
  // False for a pair that is no code, or is the current one.
  bool set_current(FecGroupSize code);
  bool set_pending(FecGroupSize code);
  void take_pending();

  // The pending code becomes the current one with another k, or n. Where that would make more than
  // half of a group repair packets, the other number follows.
  void request_source_count(int k);
  void request_group_size(int n);

 private:
  mutable std::mutex mutex_;
  std::optional<FecGroupSize> current_;
  std::optional<FecGroupSize> pending_;
};

}  // namespace plax
