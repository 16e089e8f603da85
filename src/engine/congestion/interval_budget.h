#pragma once

#include <cstdint>

namespace plax {

// How many bytes may be sent now at a given rate. A debt is carried whole, up to half a second's
// worth; a surplus hardly at all, so a pause is not made up for by a burst.
class IntervalBudget {
 public:
  explicit IntervalBudget(int64_t target_rate_kbps = 0) : target_rate_kbps_(target_rate_kbps) {}

  void set_target_rate_kbps(int64_t kbps);
  // While off, the budget only trickles: enough to keep feedback coming through a full window.
  void set_build_up(bool can_build_up) { can_build_up_ = can_build_up; }
  bool can_build_up() const { return can_build_up_; }

  void increase_budget(int64_t elapsed_ms);
  // As `increase_budget` once every `round_ms` over `elapsed_ms`: what a sleeping owner skipped
  // still repays a debt, but saves up no more than one round would.
  void increase_budget_in_rounds(int64_t elapsed_ms, int64_t round_ms);
  void use_budget(int64_t bytes);
  int64_t bytes_remaining() const { return bits_remaining_ / 8; }

 private:
  void limit_debt();

  int64_t target_rate_kbps_;
  int64_t bits_remaining_ = 0;  // in bits, since kbit/s times ms then leaves no remainder
  bool can_build_up_ = true;
};

}  // namespace plax
