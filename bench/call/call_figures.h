// The figures of a benchmark call, worked out from the members' records after the call. A window
// names the pushes that count: those between its ends, in monotonic microseconds.
#pragma once

#include <optional>
#include <vector>

#include "member_record.h"

namespace plax_bench {

struct Window {
  int64_t from_us = 0;
  int64_t to_us = 0;
  double seconds() const { return double(to_us - from_us) / 1e6; }
};

std::optional<double> median(std::vector<double> values);

// Of the pictures that `sender` pushed in the window, the share in percent that arrived intact.
double frames_percent(const MemberRecord& sender, const std::vector<ArrivedPicture>& arrived,
                      Window window);
// Push to callback, of the intact pictures pushed in the window.
std::vector<double> video_delays_ms(const MemberRecord& sender,
                                    const std::vector<ArrivedPicture>& arrived, Window window);
// Gaps between pictures that arrived in the window of at least max(3 x mean, mean + 150 ms).
int freezes(const std::vector<ArrivedPicture>& arrived, Window window);

// The blocks of `sender`'s marked sound that `receiver` heard, with when, in the order heard.
std::vector<std::pair<int64_t, int64_t>> heard_blocks(const MemberRecord& sender,
                                                      const MemberRecord& receiver);
// Those of them heard in their turn (see InTurn), by block number, with when: the intact blocks.
std::map<int64_t, int64_t> intact_blocks(const MemberRecord& sender, const MemberRecord& receiver);
// Of the blocks pushed in the window, the share in percent that arrived intact.
double audio_intact_percent(const MemberRecord& sender, const MemberRecord& receiver,
                            Window window);
// Push to callback, of the intact blocks pushed in the window.
std::vector<double> audio_delays_ms(const MemberRecord& sender, const MemberRecord& receiver,
                                    Window window);

// The processor time of the member over the window, in percent of one core.
std::optional<double> cpu_percent(const MemberRecord& member, Window window);
// The largest resident size it reached, in MB.
double peak_rss_mb(const MemberRecord& member);

}  // namespace plax_bench
