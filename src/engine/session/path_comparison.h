#pragma once

namespace plax {

// Decides whether a direct path is worth keeping, from its round trips and the relay's. Both are
// smoothed and kept as 8 times milliseconds.
class PathComparison {
 public:
  enum class Verdict { kOpen, kKeepDirect, kUseRelay };

  void add_relay_sample(int rtt_ms);

  // Once per period. A period without a sample of both paths does not count.
  Verdict check_double_tunnel_stat(int p2p_srtt8);

 private:
  int turn_srtt8_ = 0;
  int period_srtt8_ = 0;  // Of the latest period with samples; the next one builds on it.
  bool period_has_sample_ = false;
  int slow_periods_ = 0;
  int fast_periods_ = 0;
};

}  // namespace plax
