// While the uplink is too weak for our high video stream, the low stream stands in for it: it is
// sent to those who asked for the high one, and the engine hears that the high one is paused.
// This keeps that state and what follows from it for the lists of wanted streams. Not
// thread-safe: the session thread owns it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/protocol/media_types.h"
#include "plax/engine_types.hpp"

namespace plax {

using PublishState = std::vector<std::pair<VideoSimulcastRes, bool /*paused*/>>;

class PausedHighStream {
 public:
  void set(uint32_t low_ssrc, bool paused) {
    low_ssrc_ = low_ssrc;
    paused_ = paused;
  }
  bool paused() const { return paused_; }
  uint32_t low_ssrc() const { return low_ssrc_; }

  // The streams that remote members ask for, with the stand-in added while it stands in.
  std::vector<uint32_t> with_stand_in(std::vector<uint32_t> ssrcs) const;
  // `low_marked`: a remote member asked for the low stream itself. Then it is no stand-in.
  std::vector<qal::VoVideoRemoteSubInfo> report(const std::vector<uint32_t>& ssrcs,
                                                bool low_marked) const;
  PublishState publish_state(const std::vector<uint32_t>& ssrcs, bool low_marked) const;

 private:
  bool stands_in(VideoSimulcastRes layer, bool low_marked) const {
    return paused_ && !low_marked && layer == VideoSimulcastRes::kLow;
  }

  uint32_t low_ssrc_ = 0;
  bool paused_ = false;
};

}  // namespace plax
