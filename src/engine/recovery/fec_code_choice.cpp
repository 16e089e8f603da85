/*
 * Holds the current and the pending code under one lock. The pending one takes effect at
 * take_pending, while set_current replaces both and so discards an earlier request.
 */
#include "engine/recovery/fec_code_choice.h"

#include "engine/recovery/erasure_code.h"

namespace plax {
namespace {

constexpr FecGroupSize kFallbackCode{8, 11};

bool is_code(FecGroupSize code) {
  return code.k >= 1 && code.k <= code.n && code.n <= kMaxFecGroupSize;
}

}  // namespace

FecCodeChoice::FecCodeChoice(FecGroupSize initial) {
  if (initial.k != 0) current_ = pending_ = is_code(initial) ? initial : kFallbackCode;
}

std::optional<FecGroupSize> FecCodeChoice::current() const {
  const std::lock_guard lock(mutex_);
  return current_;
}

bool FecCodeChoice::set_current(FecGroupSize code) {
  const std::lock_guard lock(mutex_);
  if (!is_code(code) || code == current_) return false;
  current_ = pending_ = code;
  return true;
}

bool FecCodeChoice::set_pending(FecGroupSize code) {
  const std::lock_guard lock(mutex_);
  if (!is_code(code) || code == current_) return false;
  pending_ = code;
  return true;
}

void FecCodeChoice::take_pending() {
  const std::lock_guard lock(mutex_);
  current_ = pending_;
}

void FecCodeChoice::request_source_count(int k) {
  const std::lock_guard lock(mutex_);
  // From (8, 11), k = 6 gives (6, 11), but k = 5 gives (5, 7), as 2 * 5 is less than 11.
  const bool keeps_n = current_ && k <= current_->n && 2 * k >= current_->n;
  pending_ = {k, keeps_n ? current_->n : k + 2};
}

void FecCodeChoice::request_group_size(int n) {
  const std::lock_guard lock(mutex_);
  // From (8, 11), n = 16 gives (8, 16) and n = 17 gives (9, 17). With n = 8 no repair packet would
  // be left, so that gives (4, 8).
  const bool keeps_k = current_ && current_->k < n && n <= 2 * current_->k;
  pending_ = {keeps_k ? current_->k : (n + 1) / 2, n};
}

}  // namespace plax
