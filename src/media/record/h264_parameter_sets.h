// Tells whether a new H.264 parameter set still describes the stream that a recording began with.
#pragma once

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

}  // namespace plax
