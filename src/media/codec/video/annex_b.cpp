#include "media/codec/video/annex_b.h"

#include <cstring>

namespace plax {

// Looks for the ones and then at the zeros before them: a frame holds few ones, and every byte of
// it is searched, once for each frame sent.
std::optional<NalStartCode> FindNalStartCode(ByteView data) {
  constexpr size_t kLongest = 5;
  constexpr size_t kMostZeros = kLongest - 1;
  const uint8_t* const begin = data.data();
  const uint8_t* const end = begin + data.size();
  for (size_t at = 2; at < data.size(); ++at) {
    const auto* one = static_cast<const uint8_t*>(std::memchr(begin + at, 1, end - begin - at));
    if (!one) break;
    at = one - begin;
    if (one[-1] != 0 || one[-2] != 0) continue;
    // The first one behind two zeros gives the first code: a later one's zeros start after it.
    size_t zeros = 2;
    while (zeros < kMostZeros && zeros < at && one[-1 - static_cast<ptrdiff_t>(zeros)] == 0)
      ++zeros;
    const size_t offset = at - zeros;
    if (offset + kLongest > data.size()) break;
    return NalStartCode{offset, zeros + 1};
  }
  return std::nullopt;
}

std::vector<ByteView> split_nal_units(ByteView frame) {
  std::vector<ByteView> units;
  for (auto code = FindNalStartCode(frame); code;) {
    frame = frame.subspan(code->offset + code->length);
    code = FindNalStartCode(frame);
    const ByteView unit = code ? frame.first(code->offset) : frame;
    if (!unit.empty()) units.push_back(unit);
  }
  return units;
}

}  // namespace plax
