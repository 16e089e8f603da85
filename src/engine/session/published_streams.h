// The bound on the video streams that one member may publish to us. Each stream that we take costs
// its two receive transmissions with their buffers, so what a member announces beyond what an
// honest client can publish is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plax {

// A client publishes one source in at most three layers (high, middle, low; resolution levels 4, 2
// and 1 in the SSRC's low bits).
inline constexpr size_t kMaxVideoLayersPerSource = 3;
// A member's relogin numbers its layers afresh under a new server id, and the service may list the
// old numbers beside the new ones until it withdraws them: two numberings of the one source.
inline constexpr size_t kMaxVideoSourcesPerMember = 2;
inline constexpr size_t kMaxVideoStreamsPerMember =
    kMaxVideoLayersPerSource * kMaxVideoSourcesPerMember;

struct PublishedStreams {
  std::vector<uint32_t> taken;    // In the order announced.
  std::vector<uint32_t> refused;  // Not layers, or of sources past the bound.
};

// Takes from a member's announced SSRCs, which come in the order they were announced, those of
// its kMaxVideoSourcesPerMember newest sources that name a layer, each once.
PublishedStreams take_published_streams(std::span<const uint32_t> announced);

}  // namespace plax
