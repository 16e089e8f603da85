#include "engine/session/path_comparison.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int kSlowPeriodsToGiveUp = 3;
constexpr int kFastPeriodsToSettle = 4;

int smooth(int srtt8, int sample_ms) {
  return srtt8 == 0 ? 8 * sample_ms : srtt8 + sample_ms - (srtt8 >> 3);
}

}  // namespace

void PathComparison::add_relay_sample(int rtt_ms) {
  if (!std::exchange(period_has_sample_, true)) turn_srtt8_ = std::exchange(period_srtt8_, 0);
  turn_srtt8_ = smooth(turn_srtt8_, std::max(rtt_ms, 1));
  period_srtt8_ = smooth(period_srtt8_, std::max(rtt_ms, 1));
}

PathComparison::Verdict PathComparison::check_double_tunnel_stat(int p2p_srtt8) {
  if (!std::exchange(period_has_sample_, false) || p2p_srtt8 <= 0) return Verdict::kOpen;
  ELOG(kDebug, "[VOIP]check_double_tunnel_stat turn srtt: %d, p2p srtt: %d", turn_srtt8_,
       p2p_srtt8);
  const bool slow = p2p_srtt8 > 3 * turn_srtt8_ / 2;
  slow_periods_ = slow ? slow_periods_ + 1 : 0;
  fast_periods_ = slow ? 0 : fast_periods_ + 1;
  if (slow_periods_ >= kSlowPeriodsToGiveUp) return Verdict::kUseRelay;
  return fast_periods_ >= kFastPeriodsToSettle ? Verdict::kKeepDirect : Verdict::kOpen;
}

}  // namespace plax
