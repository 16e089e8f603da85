/*
 * Keeps a bit budget that elapsed time fills and sent bytes drain, with a cap on old surplus and a
 * floor under debt.
 */
#include "engine/congestion/interval_budget.h"

#include <algorithm>

namespace plax {
namespace {

constexpr int64_t kMaxSurplusBits = 72 * 8;
constexpr int64_t kMaxDebtMs = 500;
constexpr int64_t kTrickleKbps = 50;

}  // namespace

void IntervalBudget::set_target_rate_kbps(int64_t kbps) {
  // A surplus shrinks with the rate: going from 1000 to 500 kbit/s turns 4000 spare bits into
  // 2000. A debt is not scaled, only clamped to the new floor.
  if (kbps < target_rate_kbps_ && bits_remaining_ > 0) {
    const double share = static_cast<double>(kbps) / static_cast<double>(target_rate_kbps_);
    bits_remaining_ = static_cast<int64_t>(share * static_cast<double>(bits_remaining_));
  }
  target_rate_kbps_ = kbps;
  limit_debt();
}

void IntervalBudget::increase_budget(int64_t elapsed_ms) {
  // The cap applies to what was left over, not to the new refill: at 1000 kbit/s, 5 ms adds 5000
  // bits to at most 576 old ones.
  bits_remaining_ = std::min(bits_remaining_, can_build_up_ ? kMaxSurplusBits : 0) +
                    (can_build_up_ ? target_rate_kbps_ : kTrickleKbps) * elapsed_ms;
}

void IntervalBudget::increase_budget_in_rounds(int64_t elapsed_ms, int64_t round_ms) {
  // Once the debt is repaid, every further round leaves the same budget.
  for (int64_t rounds = elapsed_ms / round_ms; rounds > 0; --rounds) {
    const int64_t before = bits_remaining_;
    increase_budget(round_ms);
    if (before >= 0 && bits_remaining_ == before) break;
  }
  if (const int64_t rest_ms = elapsed_ms % round_ms; rest_ms > 0) increase_budget(rest_ms);
}

void IntervalBudget::use_budget(int64_t bytes) {
  bits_remaining_ -= bytes * 8;
  limit_debt();
}

void IntervalBudget::limit_debt() {
  // At 1000 kbit/s the debt stops at 500,000 bits, or 62,500 bytes.
  bits_remaining_ = std::max(bits_remaining_, -target_rate_kbps_ * kMaxDebtMs);
}

}  // namespace plax
