#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace plax {

// Reads bits and Exp-Golomb codes from bytes as they stand, so emulation prevention is the
// caller's matter. Bits past the end are 0.
class H264BitReader {
 public:
  explicit H264BitReader(ByteView data) : data_(data) {}

  uint32_t ReadBits(int count) {
    uint32_t value = 0;
    for (; count > 0; --count, ++position_) {
      const uint8_t byte = position_ / 8 < data_.size() ? data_[position_ / 8] : 0;
      value = value << 1 | (byte >> bit_in_byte() & 1);
    }
    return value;
  }

  bool ReadFlag() { return ReadBits(1) != 0; }

  uint32_t ReadUE() {
    int zeros = 0;
    while (zeros < 32 && ReadBits(1) == 0) ++zeros;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + ReadBits(zeros));
  }

  int64_t ReadSE() {
    const int64_t code = ReadUE();
    return code % 2 ? (code + 1) / 2 : -code / 2;
  }

  // Signed or unsigned. Stops at the end, so the count may be anything.
  void SkipCodes(uint64_t count) {
    for (; count > 0 && !overran(); --count) ReadUE();
  }

  bool overran() const { return position_ > data_.size() * 8; }
  // Bits read so far.
  size_t bit_position() const { return position_; }
  // 7 for the most significant bit.
  int bit_in_byte() const { return 7 - static_cast<int>(position_ % 8); }

 private:
  ByteView data_;
  size_t position_ = 0;
};

}  // namespace plax
