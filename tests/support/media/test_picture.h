// Test pictures in packed I420 of even size, and measures of what became of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace plax::test {

// A frame of a moving, coloured pattern with its number (0 to 65535) in two bands across the top
// quarter. At least 64 by 32. `grain` adds noise of that amplitude, which makes the frames costly
// to encode, so that an encoder uses all of its bitrate.
std::vector<uint8_t> numbered_picture(int width, int height, int number, int grain = 0);

// The number survives compression and scaling, but not cropping or turning. Nothing when the
// picture shows none.
std::optional<int> read_picture_number(std::span<const uint8_t> picture, int width, int height);

// Over all bytes; 100 for equal pictures, 0 for different sizes.
double psnr_db(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace plax::test
