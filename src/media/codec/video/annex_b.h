// Finds the NAL units of an H.264 frame in Annex B form.
#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"

namespace plax {

enum class H264NalType : uint8_t {
  kSlice = 1,
  kIdrSlice = 5,
  kSps = 7,
  kPps = 8,
  kAccessUnitDelimiter = 9,
};

// From a unit's first byte.
constexpr H264NalType h264_nal_type(uint8_t header) {
  return static_cast<H264NalType>(header & 0x1F);
}

struct NalStartCode {
  size_t offset;
  size_t length;  // 3, 4 or 5: two to four zeros and a one
};

// The first start code that begins before the last four bytes.
std::optional<NalStartCode> FindNalStartCode(ByteView data);

// The units without their start codes. None is empty; what precedes the first one is ignored.
std::vector<ByteView> split_nal_units(ByteView frame);

}  // namespace plax
