/*
 * Paints I420 pictures that carry their number as light and dark blocks, and reads the number back
 * from the luma plane. numbered_picture() paints waves, then grain, then the blocks.
 * read_picture_number() samples the middle of each block by the same constants, so the layout must
 * change in both together.
 */
#include "support/media/test_picture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace plax::test {
namespace {

// The second band is the negative of the first, which tells a number from anything else.
constexpr int kBits = 16;
constexpr int kBandsPerHeight = 8;
constexpr uint8_t kDark = 32;
constexpr uint8_t kLight = 224;

std::vector<int> wave(int length, double step, double start, double amplitude) {
  std::vector<int> values(length);
  for (int i = 0; i < length; ++i) {
    values[i] = static_cast<int>(amplitude * std::sin(start + step * i));
  }
  return values;
}

void paint_waves(uint8_t* plane, int width, int height, double shift, double amplitude) {
  const auto across = wave(width, 25.0 / width, shift, amplitude);
  const auto down = wave(height, 14.0 / height, -shift / 2, amplitude);
  for (int y : down) {
    // Luma waves add at most 40 + 40, so values stay within 48 to 208 and cannot wrap.
    for (int x : across) *plane++ = static_cast<uint8_t>(128 + x + y);
  }
}

}  // namespace

std::vector<uint8_t> numbered_picture(int width, int height, int number, int grain) {
  const int luma_size = width * height;
  // Luma plus two quarter-size planes: 64 by 32 takes 2048 + 512 + 512 bytes, and the last plane
  // starts at 2560, five quarters of the luma size.
  std::vector<uint8_t> picture(luma_size * 3 / 2);
  paint_waves(&picture[0], width, height, 0.15 * number, 40);
  paint_waves(&picture[luma_size], width / 2, height / 2, 0.15 * number + 1, 15);
  paint_waves(&picture[luma_size * 5 / 4], width / 2, height / 2, 0.15 * number + 3, 15);

  // The engine treats seed 0 as 1, so without the + 1 pictures 0 and 1 would share their grain.
  std::minstd_rand random(number + 1);
  for (int i = 0; grain > 0 && i < luma_size; ++i) {
    const int noise = static_cast<int>(random() % (2 * grain + 1)) - grain;
    picture[i] = static_cast<uint8_t>(std::clamp(picture[i] + noise, 0, 255));
  }
  // Painted last, so that the grain does not touch the blocks. At height 64, rows 0 to 7 are the
  // first band and 8 to 15 the negative.
  for (int y = 0; y * kBandsPerHeight / height < 2; ++y) {
    const bool negative = y * kBandsPerHeight / height == 1;
    for (int x = 0; x < width; ++x) {
      // The lowest bit is leftmost. Number 5 at width 64 makes columns 0 to 3 light, 4 to 7 dark
      // and 8 to 11 light.
      const bool bit = number >> (x * kBits / width) & 1;
      picture[y * width + x] = bit != negative ? kLight : kDark;
    }
  }
  return picture;
}

std::optional<int> read_picture_number(std::span<const uint8_t> picture, int width, int height) {
  // Luma alone is enough, so a grey picture without chroma can be read too.
  if (width < 1 || height < 1 || std::ssize(picture) < width * height) return std::nullopt;
  const auto centre = [&](int band, int bit) {
    const int y = (2 * band + 1) * height / (2 * kBandsPerHeight);
    return picture[y * width + (2 * bit + 1) * width / (2 * kBits)];
  };
  int number = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int contrast = centre(0, bit) - centre(1, bit);
    // An intact block differs from its negative by 192; less than half of that, 96, counts as no
    // number.
    if (std::abs(contrast) < (kLight - kDark) / 2) return std::nullopt;
    number |= (contrast > 0) << bit;
  }
  return number;
}

double psnr_db(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double error = 0;
  for (size_t i = 0; i < a.size(); ++i) error += (a[i] - b[i]) * (a[i] - b[i]);
  // The mean squared error against 255 squared: when all bytes are off by 1, this gives about 48
  // dB.
  return error == 0 ? 100 : 10 * std::log10(255.0 * 255 * a.size() / error);
}

}  // namespace plax::test
