/*
 * Works out rates from cumulative traffic counters. Each figure picks the samples that stand for
 * the two ends of a stretch with at, and takes the difference between their counters.
 * peak_offered_share slides offered_kbps over each limited span.
 */
#include "link_figures.h"

#include <algorithm>

namespace plax_bench {
namespace {

constexpr int kHeadBytes = 28;

// The last sample at or before `time_us`, else the first.
const LinkSample* at(const std::vector<LinkSample>& samples, int64_t time_us) {
  const LinkSample* found = samples.empty() ? nullptr : &samples.front();
  // Stops at the first later sample, so the samples must be in time order.
  for (const LinkSample& sample : samples) {
    if (sample.time_us > time_us) break;
    found = &sample;
  }
  return found;
}

}  // namespace

double offered_kbps(const std::vector<LinkSample>& samples, int64_t from_us, int64_t to_us,
                    bool with_heads) {
  const LinkSample* first = at(samples, from_us);
  const LinkSample* last = at(samples, to_us);
  if (!first || !last || last->time_us <= first->time_us) return 0;
  const auto bits = [&](const LinkSample& sample) {
    const auto& up = sample.traffic.up;
    return 8.0 * double(up.bytes + (with_heads ? kHeadBytes * up.datagrams : 0));
  };
  // Bits per microsecond times 1000 are kilobits a second: 25,000 bytes over 250,000 us are 0.8
  // bits per us, or 800 kbps.
  return (bits(*last) - bits(*first)) / double(last->time_us - first->time_us) * 1000;
}

std::optional<double> peak_offered_share(const std::vector<LinkSample>& samples,
                                         const std::vector<LimitSpan>& spans) {
  constexpr int64_t kSpanUs = 1'000'000;
  constexpr int64_t kStepUs = kSampleIntervalUs;
  std::optional<double> peak;
  for (const LimitSpan& span : spans) {
    // A span without a positive limit has no share to compute, and zero would be a divisor.
    if (span.limit_kbps <= 0) continue;
    // A span of 1.5 s is measured three times, ending at 1.0, 1.25 and 1.5 s.
    for (int64_t end_us = span.from_us + kSpanUs; end_us <= span.to_us; end_us += kStepUs) {
      const double share = offered_kbps(samples, end_us - kSpanUs, end_us, false) / span.limit_kbps;
      peak = std::max(peak.value_or(share), share);
    }
  }
  return peak;
}

double dropped_percent(const std::vector<LinkSample>& samples, int64_t from_us, int64_t to_us) {
  const LinkSample* first = at(samples, from_us);
  const LinkSample* last = at(samples, to_us);
  if (!first || !last) return 0;
  const auto& a = first->traffic;
  const auto& b = last->traffic;
  // Both directions are pooled, so the busier link weighs more.
  const double offered =
      double(b.up.datagrams - a.up.datagrams + b.down.datagrams - a.down.datagrams);
  const double dropped = double(b.up.dropped - a.up.dropped + b.down.dropped - a.down.dropped);
  return offered <= 0 ? 0 : 100 * dropped / offered;
}

}  // namespace plax_bench
