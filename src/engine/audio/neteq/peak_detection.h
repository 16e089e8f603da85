// Finds the peaks of a correlation taken at 4 kHz, and places them at the full sample rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/audio/neteq/format.h"

namespace plax::neteq {

struct Peak {
  size_t position;  // in samples at the full rate
  int64_t height;
};

// The highest peak, which is then erased from `values`, so that the next call finds another. The
// last value only serves as a neighbour; there must be at least two.
Peak PeakDetection(std::span<int32_t> values, Format format);

}  // namespace plax::neteq
