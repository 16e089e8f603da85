#include "picture_check.h"

#include <algorithm>

namespace plax_bench {
namespace {

// The test picture's bar: 8 columns of white, 4 columns further for each frame number, below the
// rows of the number. Its background never exceeds 127.
constexpr int kBarWidth = 8;
constexpr int kBarStep = 4;
constexpr uint8_t kBright = 190;
constexpr int kRows = 8;

}  // namespace

bool BarInPlace(const uint8_t* luma, int width, int height, uint32_t number, int sent_width) {
  const double scale = double(width) / sent_width;
  const int bar = int(number * kBarStep % uint32_t(sent_width));
  const int left = int(bar * scale) - 2;
  const int right = int((bar + kBarWidth) * scale) + 2;
  const int center = std::min(width - 1, int((bar + kBarWidth / 2.0) * scale));
  for (int row = 0; row < kRows; ++row) {
    // From 40 % of the height down, well below the number.
    const int y = height * (40 + row * 7) / 100;
    const uint8_t* line = luma + long(y) * width;
    if (line[center] < kBright) return false;
    for (int x = 0; x < width; ++x) {
      if (line[x] >= kBright && (x < left || x > right)) return false;
    }
  }
  return true;
}

}  // namespace plax_bench
