// Little-endian reading and writing of bare bytes, for per-packet paths that cannot afford
// exceptions.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace plax {

// A read past the end gives zero or nothing, and so does every later one. Check `ok` once at the
// end.
class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : rest_(bytes) {}

  ByteView take(size_t count) {
    if (count > rest_.size()) {
      ok_ = false;
      rest_ = {};
      return {};
    }
    const ByteView taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }

  template <std::unsigned_integral Integer>
  Integer read() {
    const ByteView bytes = take(sizeof(Integer));
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) value |= uint64_t{bytes[i]} << (8 * i);
    return static_cast<Integer>(value);
  }

  bool ok() const { return ok_; }
  ByteView rest() const { return rest_; }
  size_t remaining() const { return rest_.size(); }

 private:
  ByteView rest_;
  bool ok_ = true;
};

// Appends the low bytes of `value`: `append_le<uint16_t>(out, size)`.
template <std::unsigned_integral Integer>
void append_le(Bytes& out, uint64_t value) {
  for (size_t i = 0; i < sizeof(Integer); ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace plax
