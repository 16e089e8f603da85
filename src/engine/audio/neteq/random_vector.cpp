#include "engine/audio/neteq/random_vector.h"

#include <algorithm>
#include <array>

namespace plax::neteq {
namespace {

constexpr auto kTable = [] {
  std::array<int16_t, 256> table{};
  uint32_t state = 777;
  for (auto& entry : table) {
    // Twelve uniform values sum to a nearly normal one, with their range as its deviation.
    int sum = -6 * 8192;
    for (int i = 0; i < 12; ++i) {
      state = state * 1664525 + 1013904223;
      sum += static_cast<int>(state >> 19);
    }
    entry = static_cast<int16_t>(std::clamp(sum, -22969, 24340));
  }
  std::ranges::copy(std::array<int16_t, 8>{2680, 5532, 441, 5520, 16170, -5146, -1024, -8733},
                    table.begin());
  std::ranges::copy(std::array<int16_t, 4>{4761, 3205, -12259, -8579}, table.end() - 4);
  return table;
}();

}  // namespace

PLAX_AudioVector RandomVector::restart(size_t length) {
  stride_ = 1;
  PLAX_AudioVector noise(kTable.begin(), kTable.begin() + std::min(length, kTable.size()));
  append(noise, Generate(length - noise.size()));
  return noise;
}

PLAX_AudioVector RandomVector::Generate(size_t length) {
  PLAX_AudioVector noise(length);
  for (size_t i = 0; i < length; ++i) {
    // Every pass takes another odd stride, or the table's period would be heard as a buzz.
    if (i % kTable.size() == 0) stride_ += 2;
    index_ += stride_;
    noise[i] = kTable[index_];
  }
  return noise;
}

}  // namespace plax::neteq
