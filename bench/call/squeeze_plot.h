// Draws the squeeze run as an SVG picture: the link's rate and what the sender offered, the share
// of datagrams that its links dropped, and the delay of each picture, over time.
#pragma once

#include <filesystem>
#include <vector>

#include "link_sampler.h"
#include "member_record.h"

namespace plax_bench {

struct SqueezeSeries {
  int64_t start_us, squeeze_us, release_us;
  int wide_kbps, narrow_kbps;
  std::vector<LinkSample> links;  // of the sender
  const MemberRecord& sender;
  const MemberRecord& receiver;
};

bool draw_squeeze(const SqueezeSeries& series, const std::filesystem::path& path);

}  // namespace plax_bench
