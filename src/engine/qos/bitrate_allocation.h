// Splits a sending rate between audio and video. Audio comes first, then the low stream.
#pragma once

#include <cstdint>

namespace plax {

// What one stream's packet headers are taken to cost.
inline constexpr uint32_t kStreamOverheadKbps = 60;

// What audio needs, given how many redundant copies each packet carries.
struct AudioDemand {
  int64_t red_level = 0;
  int64_t max_kbps = 0;  // for five copies at the best quality

  int64_t copies() const { return red_level + 1; }
  int64_t overhead_kbps() const { return red_level * 8 + 20; }
  int64_t normal_kbps() const { return copies() * 20; }
  int64_t best_kbps() const { return max_kbps / 5 * copies(); }
  // Below this, video gets nothing.
  int64_t reserved_bps() const { return (normal_kbps() + overhead_kbps()) * 1000; }
};

struct StreamDemand {
  uint32_t ssrc = 0;
  uint32_t kbps = 0;
};

// Codec rates: headers and video redundancy have been taken off. Audio includes its copies.
struct Allocation {
  uint32_t audio_kbps = 0;
  uint32_t high_kbps = 0;
  uint32_t low_kbps = 0;
};

// The stream's rate is in `high_kbps`, whichever stream it is.
Allocation allocate_one_stream(uint32_t total_bps, const AudioDemand& audio, float red_ratio,
                               uint32_t ssrc);

// `low` names the rate of its full quality, `high` the least that makes it worth sending.
Allocation allocate_two_streams(uint32_t total_bps, const AudioDemand& audio, float red_ratio,
                                StreamDemand high, StreamDemand low);

}  // namespace plax
