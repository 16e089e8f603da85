#include "engine/session/paused_high_stream.h"

#include <algorithm>

namespace plax {

std::vector<uint32_t> PausedHighStream::with_stand_in(std::vector<uint32_t> ssrcs) const {
  if (paused_ && low_ssrc_ != 0 && std::ranges::find(ssrcs, low_ssrc_) == ssrcs.end()) {
    ssrcs.push_back(low_ssrc_);
  }
  return ssrcs;
}

std::vector<qal::VoVideoRemoteSubInfo> PausedHighStream::report(const std::vector<uint32_t>& ssrcs,
                                                                bool low_marked) const {
  std::vector<qal::VoVideoRemoteSubInfo> wanted;
  for (const uint32_t ssrc : ssrcs) {
    const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
    wanted.push_back({layer, stands_in(layer, low_marked)});
  }
  return wanted;
}

PublishState PausedHighStream::publish_state(const std::vector<uint32_t>& ssrcs,
                                             bool low_marked) const {
  PublishState state;
  for (const uint32_t ssrc : ssrcs) {
    const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
    state.emplace_back(layer, stands_in(layer, low_marked));
  }
  return state;
}

}  // namespace plax
