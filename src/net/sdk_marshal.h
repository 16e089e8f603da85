// The writer and reader of the frame heads that the SDK layer puts in front of encoded video.
// Integers are little-endian unless network order is asked for. Not thread-safe.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/bytes.h"
#include "net/block_buffer.h"

namespace ubrik {

class VoException : public std::runtime_error {
 public:
  static constexpr int kMarshalError = 5005;

  VoException(const std::string& text, int code) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

using BlockBuffer = plax::BasicBlockBuffer<32768>;

// Appends to a buffer, which must outlive it. Throws VoException when the buffer cannot grow.
class Pack {
 public:
  explicit Pack(BlockBuffer& buffer, bool network_order = false)
      : buffer_(buffer), offset_(buffer.size()), network_order_(network_order) {}

  Pack& push_uint8(uint8_t value) { return push(value); }
  Pack& push_uint16(uint16_t value) { return push(value); }
  Pack& push_uint32(uint32_t value) { return push(value); }
  Pack& push_uint64(uint64_t value) { return push(value); }

  // What was written since this writer was made.
  plax::ByteView bytes() const { return buffer_.bytes().subspan(offset_); }

 private:
  template <typename Integer>
  Pack& push(Integer value) {
    auto bytes = std::bit_cast<std::array<uint8_t, sizeof value>>(value);
    if (network_order_) std::ranges::reverse(bytes);
    if (!buffer_.append(bytes))
      throw VoException("append buffer overflow", VoException::kMarshalError);
    return *this;
  }

  BlockBuffer& buffer_;
  size_t offset_;
  bool network_order_;
};

// Reads from bytes that must outlive it. Throws VoException, consuming nothing, when too few
// remain.
class Unpack {
 public:
  explicit Unpack(plax::ByteView bytes, bool network_order = false)
      : rest_(bytes), network_order_(network_order) {}

  uint8_t pop_uint8() { return pop<uint8_t>("pop_uint8: not enough data"); }
  uint16_t pop_uint16() { return pop<uint16_t>("pop_uint16: not enough data"); }
  uint32_t pop_uint32() { return pop<uint32_t>("pop_uint32: not enough data"); }
  uint64_t pop_uint64() { return pop<uint64_t>("pop_uint64: not enough data"); }

  // What has not been read yet.
  plax::ByteView bytes() const { return rest_; }

 private:
  template <typename Integer>
  Integer pop(const char* error) {
    std::array<uint8_t, sizeof(Integer)> bytes;
    if (rest_.size() < bytes.size()) throw VoException(error, VoException::kMarshalError);
    std::copy_n(rest_.begin(), bytes.size(), bytes.begin());
    rest_ = rest_.subspan(bytes.size());
    if (network_order_) std::ranges::reverse(bytes);
    return std::bit_cast<Integer>(bytes);
  }

  plax::ByteView rest_;
  bool network_order_;
};

}  // namespace ubrik
