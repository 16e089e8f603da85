#include "engine/audio/neteq/peak_detection.h"

#include <algorithm>
#include <array>

namespace plax::neteq {
namespace {

// A point x between 0.5 and 1.5 on a parabola through three values at 0, 1 and 2.
struct GridPoint {
  int position;       // 240 x
  int square_weight;  // 128 x^2
  int linear_weight;  // 128 x
};

constexpr std::array<GridPoint, 17> kGrid = {{
    {120, 32, 64},
    {140, 44, 75},
    {150, 50, 80},
    {160, 57, 85},
    {180, 72, 96},
    {200, 89, 107},
    {210, 98, 112},
    {220, 108, 117},
    {240, 128, 128},
    {260, 150, 139},
    {270, 162, 144},
    {280, 174, 149},
    {300, 200, 160},
    {320, 228, 171},
    {330, 242, 176},
    {340, 257, 181},
    {360, 288, 192},
}};

// The grid point `offset` full-rate samples from the middle.
const GridPoint& grid_point(int offset, int fs_mult) {
  const int position = 240 + offset * 120 / fs_mult;
  return *std::ranges::lower_bound(kGrid, position, {}, &GridPoint::position);
}

// The full-rate sample nearest to the vertex of the parabola around `values[index]`.
Peak ParabolicFit(std::span<const int32_t> values, size_t index, int fs_mult) {
  const int64_t left = values[index - 1], middle = values[index], right = values[index + 1];
  const int64_t slope = 4 * middle - 3 * left - right;
  const int64_t curvature = left - 2 * middle + right;
  // The vertex lies at grid position 120 * slope / -curvature.
  const auto beyond = [&](int offset, int direction) {
    const int boundary = 240 + (2 * offset + direction) * 60 / fs_mult;
    return direction * (120 * slope + curvature * boundary) > 0;
  };

  const int direction = beyond(0, -1) ? -1 : 1;
  int offset = 0;
  while (offset != direction * fs_mult && beyond(offset, direction)) offset += direction;

  const GridPoint& point = grid_point(offset, fs_mult);
  return {index * 2 * fs_mult + offset,
          (curvature * point.square_weight + slope * point.linear_weight + left * 256) / 256};
}

}  // namespace

Peak PeakDetection(std::span<int32_t> values, Format format) {
  const size_t index = std::max_element(values.begin(), values.end() - 1) - values.begin();
  Peak peak{0, values[0]};
  if (index > 0 && index == values.size() - 2 && values[index] <= values[index + 1]) {
    peak = {format.scaled(2 * index + 1), (int64_t{values[index]} + values[index + 1]) / 2};
  } else if (index > 0) {
    peak = ParabolicFit(values, index, format.fs_mult());
  }
  std::fill(values.begin() + (std::max<size_t>(index, 2) - 2),
            values.begin() + std::min(index + 3, values.size()), 0);
  return peak;
}

}  // namespace plax::neteq
