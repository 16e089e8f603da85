#include "film_grain.h"

#include <cstddef>

namespace plax_bench {
namespace {

// Up to this much either way; the background of the test picture stays below 140, well clear of
// the bar and the number's white.
constexpr int kGrain = 10;
constexpr uint8_t kBackgroundTop = 160;

}  // namespace

void AddGrain(std::vector<uint8_t>& i420, int width, int height, uint32_t number) {
  // Below the number's rows, which take a twentieth of the width in height.
  const int first_row = 2 * 16 * width / 320;
  uint32_t state = number * 2654435761u + 1;
  for (int y = first_row; y < height; ++y) {
    uint8_t* row = i420.data() + size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      if (row[x] >= kBackgroundTop) continue;
      row[x] = uint8_t(row[x] + int(state % (2 * kGrain + 1)) - kGrain);
    }
  }
}

}  // namespace plax_bench
