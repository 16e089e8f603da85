/*
 * Splits a member's announced SSRCs in two passes: the first walks backwards to pick the newest
 * sources, the second forwards, so that both resulting lists keep the announced order.
 */
#include "engine/session/published_streams.h"

#include <algorithm>

#include "engine/signalling/ssrc.h"

namespace plax {
namespace {

bool names_a_layer(uint32_t ssrc) {
  const uint32_t level = resolution_level(ssrc);
  return level == ssrc_level(VideoSimulcastRes::kHigh) ||
         level == ssrc_level(VideoSimulcastRes::kMid) ||
         level == ssrc_level(VideoSimulcastRes::kLow);
}

// The bits above the level tell the sources, and their numberings, apart.
uint32_t source_of(uint32_t ssrc) {
  // For example, 0x124 and 0x121 both give 0x12 and so count as one source.
  return ssrc >> 4;
}

}  // namespace

PublishedStreams take_published_streams(std::span<const uint32_t> announced) {
  // The newest sources are those announced last.
  std::vector<uint32_t> sources;
  for (auto ssrc = announced.rbegin(); ssrc != announced.rend(); ++ssrc) {
    if (!names_a_layer(*ssrc) || std::ranges::find(sources, source_of(*ssrc)) != sources.end()) {
      continue;
    }
    // Another source here would be one too many. Stopping loses no earlier layers of the chosen
    // sources, as the second pass matches by source.
    if (sources.size() == kMaxVideoSourcesPerMember) break;
    sources.push_back(source_of(*ssrc));
  }
  PublishedStreams streams;
  for (const uint32_t ssrc : announced) {
    if (std::ranges::find(streams.taken, ssrc) != streams.taken.end()) continue;
    const bool taken =
        names_a_layer(ssrc) && std::ranges::find(sources, source_of(ssrc)) != sources.end();
    (taken ? streams.taken : streams.refused).push_back(ssrc);
  }
  return streams;
}

}  // namespace plax
