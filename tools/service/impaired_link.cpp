#include "service/impaired_link.h"

#include <algorithm>

namespace plax::service {

std::optional<int64_t> ImpairedLink::arrival_us(size_t bytes, int64_t now_us) {
  // Always three draws, so that changing one setting leaves the pattern of the others as it was.
  const bool lost = 100 * draw() < impairment_.loss_percent;
  const bool reordered = 100 * draw() < impairment_.reorder_percent;
  const auto jitter_us = static_cast<int64_t>(draw() * impairment_.jitter_ms * 1000);

  ++traffic_.datagrams;
  traffic_.bytes += bytes;
  const bool limited = impairment_.rate_kbps > 0;
  if (lost || (limited && busy_until_us_ - now_us > impairment_.queue_ms * int64_t{1000})) {
    ++traffic_.dropped;
    return std::nullopt;
  }

  int64_t sent_us = now_us;
  if (limited) {
    const int64_t duration_us = static_cast<int64_t>(bytes) * 8000 / impairment_.rate_kbps;
    sent_us = busy_until_us_ = std::max(busy_until_us_, now_us) + duration_us;
  }
  last_arrival_us_ =
      std::max(last_arrival_us_, sent_us + impairment_.delay_ms * int64_t{1000} + jitter_us);
  return last_arrival_us_ + (reordered ? kReorderDelayMs * 1000 : 0);
}

// From 0 up to 1. The standard distributions differ between libraries; the engine does not.
double ImpairedLink::draw() {
  return static_cast<double>(random_() >> 11) * 0x1p-53;
}

}  // namespace plax::service
