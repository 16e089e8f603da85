// What a member offered to its links at the relay, sampled over time, and the rates worked out
// from the samples after the call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "service/relay.h"

namespace plax_bench {

// How often the link sampler takes a sample.
constexpr int64_t kSampleIntervalUs = 250'000;

// The member's counters at one moment; they only grow.
struct LinkSample {
  int64_t time_us = 0;
  plax::service::MemberTraffic traffic;
};

// Bits a second over [from, to] of what the member offered upwards, with 28 bytes of IPv4 and UDP
// head on each datagram when `with_heads` is set.
double offered_kbps(const std::vector<LinkSample>& samples, int64_t from_us, int64_t to_us,
                    bool with_heads);
// A stretch of time over which the member's link let through at most `limit_kbps`.
struct LimitSpan {
  int64_t from_us = 0;
  int64_t to_us = 0;
  double limit_kbps = 0;
};
// The largest share of its limit that the member offered in any second within the spans, in
// steps of the sampling interval, with no heads, as the link counts them. Nothing when no span
// holds a whole second of samples.
std::optional<double> peak_offered_share(const std::vector<LinkSample>& samples,
                                         const std::vector<LimitSpan>& spans);
// The share in percent of the member's datagrams that its two links dropped over [from, to].
double dropped_percent(const std::vector<LinkSample>& samples, int64_t from_us, int64_t to_us);

}  // namespace plax_bench
