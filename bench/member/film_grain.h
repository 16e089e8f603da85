// Grain of its own in every picture, as a camera gives, so that the encoder needs all the rate it
// is given and the rate control has something to steer. The test picture alone is so plain that
// an encoder sends a fraction of its target, and a squeeze of the link would then not show.
#pragma once

#include <cstdint>
#include <vector>

namespace plax_bench {

// Adds new grain to the luma of an I420 test picture, below its number and beside its bar, so that
// both stay readable.
void AddGrain(std::vector<uint8_t>& i420, int width, int height, uint32_t number);

}  // namespace plax_bench
