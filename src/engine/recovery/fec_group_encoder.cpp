/*
 * Hands out consecutive tsns to a group's sources and then to its repair packets, so that tsn
 * minus index finds the group's start. Callers repeat add_source until is_complete, then
 * next_repair until it is empty.
 */
#include "engine/recovery/fec_group_encoder.h"

#include <algorithm>
#include <utility>

namespace plax {

FecHead FecGroupEncoder::add_source(FecGroupSize code, ByteView unit) {
  if (source_count_ >= code.k) abandon_group();
  code_ = code;
  if (std::cmp_equal(units_.size(), source_count_)) units_.emplace_back(pool_);
  units_[source_count_].assign(unit);
  return {next_tsn_++, next_source_number_++, code, source_count_++};
}

std::optional<FecGroupEncoder::Repair> FecGroupEncoder::next_repair() {
  const int index = code_.k + repair_count_;
  if (index == code_.n || (repair_count_ == 0 && !prepare_repairs())) {
    abandon_group();
    return std::nullopt;
  }
  fec_code_encode(*matrix_, sources_, index, repair_);
  ++repair_count_;
  return Repair{{next_tsn_++, next_source_number_ - 1, code_, index}, repair_};
}

FecHead FecGroupEncoder::add_unprotected() {
  // A tsn taken in the middle of an open group would break its consecutive numbering.
  abandon_group();
  return {next_tsn_++, next_source_number_++, {1, 1}, 0};
}

bool FecGroupEncoder::prepare_repairs() {
  std::optional<fec_code>& known = codes_[{code_.k, code_.n}];
  if (!known) known = fec_code_new(code_.k, code_.n);
  if (!known) return false;
  // Map nodes stay put, so the pointer survives codes that are added later.
  matrix_ = &*known;
  sources_.clear();
  for (int i = 0; i < code_.k; ++i) sources_.push_back(units_[i].view());
  // The longest source sets the length: 100, 300 and 200 bytes give 300.
  repair_.resize(std::ranges::max(sources_, {}, &ByteView::size).size());
  return true;
}

}  // namespace plax
