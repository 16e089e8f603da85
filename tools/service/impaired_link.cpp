#include "service/impaired_link.h"

#include <algorithm>
#include <cmath>

namespace plax::service {
namespace {

// From 0 up to 1. The standard distributions differ between libraries; the engine does not.
double draw_from(std::mt19937_64& random) {
  return static_cast<double>(random() >> 11) * 0x1p-53;
}

}  // namespace

std::optional<int64_t> ImpairedLink::arrival_us(size_t bytes, int64_t now_us) {
  // Always three draws, so that changing one setting leaves the pattern of the others as it was.
  const bool lost_alone = 100 * draw() < impairment_.loss_percent;
  const bool lost = impairment_.burst_ms > 0 ? in_outage(now_us) : lost_alone;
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

// The gaps between outages are drawn at random, with the mean that gives the outages their share of
// the time.
bool ImpairedLink::in_outage(int64_t now_us) {
  const double percent = impairment_.loss_percent;
  if (percent <= 0 || percent >= 100) return percent >= 100;
  const int64_t burst_us = impairment_.burst_ms * int64_t{1000};
  const double mean_gap_us = static_cast<double>(burst_us) * (100 - percent) / percent;
  const auto gap_us = [&] {
    return static_cast<int64_t>(-std::log1p(-draw_from(outages_)) * mean_gap_us);
  };
  if (!outage_start_us_) outage_start_us_ = now_us + gap_us();
  while (now_us >= *outage_start_us_ + burst_us) *outage_start_us_ += burst_us + gap_us();
  return now_us >= *outage_start_us_;
}

double ImpairedLink::draw() {
  return draw_from(random_);
}

}  // namespace plax::service
