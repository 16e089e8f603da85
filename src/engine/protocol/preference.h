#pragma once

#include <cstdint>

namespace plax {

// Agrees on one item, such as a codec. Each number lists items as its decimal digits, the most
// wanted first. Both sides get the same answer; 0 when they have nothing in common.
uint16_t pick_common_preference(uint16_t ours, uint16_t theirs);

}  // namespace plax
