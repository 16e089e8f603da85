/*
 * A token bucket in bits: `take` refills by the time since the last call, then spends.
 */
#include "engine/live_push/live_resend_budget.h"

#include <algorithm>

namespace plax {

bool LiveResendBudget::take(size_t bytes, uint32_t pacing_kbps, int64_t now_ms) {
  // kbit/s times ms is bits.
  const int64_t most_bits = std::max(int64_t{pacing_kbps} * kMaxBurstMs, kMinBurstBits);
  const int64_t elapsed_ms = refilled_ms_ ? std::max<int64_t>(now_ms - *refilled_ms_, 0) : 0;
  // At 1000 kbit/s, 50 ms add 50 * 1000 * 10 / 100 = 5000 bits, up to 100000 saved.
  bits_ = refilled_ms_
              ? std::min(bits_ + elapsed_ms * pacing_kbps * kMaxSharePercent / 100, most_bits)
              : most_bits;
  refilled_ms_ = now_ms;
  const auto needed_bits = static_cast<int64_t>(bytes) * 8;
  if (needed_bits > bits_) return false;
  bits_ -= needed_bits;
  return true;
}

}  // namespace plax
