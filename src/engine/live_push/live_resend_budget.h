// Holds the pusher's resends to a share of the pacing rate. The pacer serves them before any
// media, so without a bound a server that asks for every packet again and again takes the whole
// rate, and no new media leaves at all. Not thread-safe: the push's loop thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/live_push/live_rtx_responder.h"

namespace plax {

class LiveResendBudget {
 public:
  // Repairing the loss that a push still carries well, up to a tenth of its packets, takes about
  // a tenth of the rate; whatever a server asks for, new media keeps the rest.
  static constexpr int64_t kMaxSharePercent = 10;
  // Share left unspent is saved up to this long a burst at the full pacing rate, so that the loss
  // of a short outage is repaired at once.
  static constexpr int64_t kMaxBurstMs = 100;
  // And at least the largest resend, whatever the rate: below 114 kbit/s, as every push starts at,
  // the burst alone holds no full-size fragment, and none could ever be sent again.
  static constexpr int64_t kMinBurstBits = int64_t{kLargestType42Bytes} * 8;

  // Takes the resend of `bytes` from the budget at `now_ms`; false, and nothing is taken, when
  // the budget holds less. The budget starts full.
  bool take(size_t bytes, uint32_t pacing_kbps, int64_t now_ms);

 private:
  int64_t bits_ = 0;
  std::optional<int64_t> refilled_ms_;
};

}  // namespace plax
