#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>

namespace plax {

// What the encoder says about a frame that it hands to the session.
struct OutgoingVideoInfo {
  VideoSimulcastRes layer = VideoSimulcastRes::kHigh;
  bool key = false;
  int64_t encode_ms = 0;  // How long the frame took to encode.
};

}  // namespace plax
