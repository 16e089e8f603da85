#include "media/codec/video/annex_b.h"

namespace plax {

std::optional<NalStartCode> FindNalStartCode(ByteView data) {
  constexpr size_t kLongest = 5;
  for (size_t offset = 0; offset + kLongest <= data.size(); ++offset) {
    size_t zeros = 0;
    while (zeros < kLongest - 1 && data[offset + zeros] == 0) ++zeros;
    if (zeros >= 2 && data[offset + zeros] == 1) return NalStartCode{offset, zeros + 1};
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
