// Tells whether a new H.264 parameter set still describes the stream that a recording began with,
// and sets the picture rate that a sequence set declares.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace plax {

enum class ParameterSetChange {
  kEquivalent = -1,  // other bytes, but the same in everything that is compared
  kIdentical = 0,
  kOtherStream = 1,
  kNewId = 2,  // the same parameters under another identifier
};

// Each argument is a NAL unit with its header byte and without a start code. A set that is cut
// short reads as if zeros followed. The VUI, the contents of scaling lists and the SPS that a PPS
// refers to are not compared.
ParameterSetChange CompareH264Sps(ByteView stored, ByteView fresh);
ParameterSetChange CompareH264Pps(ByteView stored, ByteView fresh);

// The SPS, as a NAL unit like those above, with the picture rate in its VUI timing, if it has
// any, replaced by `pictures_per_second` at no fixed rate. A sender's encoder declares the rate
// that it was set to, and players take that as the rate to show the pictures at, while a
// recording keeps each picture at the time it came. An SPS without timing stays as it is.
Bytes DeclareH264PictureRate(ByteView sps, uint32_t pictures_per_second);

}  // namespace plax
