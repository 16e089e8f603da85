/*
 * Multiplies and divides bytes through logarithm tables, and adds scaled byte runs to others for
 * the erasure code. The logarithm tables are built first, and the nibble tables, one pair for each
 * factor, are derived from them. `multiply_add` needs only the latter: it does blocks of 16 bytes
 * by shuffle where the processor can, and the rest one by one.
 */
#include "engine/recovery/gf256.h"

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <array>

namespace plax::gf256 {
namespace {

constexpr int kOrder = 255;
constexpr unsigned kPolynomial = 0x11D;

struct Logarithms {
  std::array<uint8_t, 2 * kOrder> exp{};  // Twice over, so that a sum needs no reduction.
  std::array<uint8_t, 256> log{};
};

constexpr Logarithms kTables = [] {
  Logarithms tables;
  unsigned value = 1;
  // The powers of 2 pass through all 255 nonzero bytes before they repeat, so each gets its own
  // logarithm. Zero has none: `log[0]` merely stays 0, which is why products and quotients test
  // for zero first.
  for (int i = 0; i < kOrder; ++i) {
    tables.exp[i] = tables.exp[i + kOrder] = static_cast<uint8_t>(value);
    tables.log[value] = static_cast<uint8_t>(i);
    value <<= 1;
    // Brings the value back into a byte: 0x80 doubles to 0x100, which becomes 0x1D.
    if (value > 0xFF) value ^= kPolynomial;
  }
  return tables;
}();

constexpr uint8_t product(int a, int b) {
  // The sum is at most 254 + 254 = 508, within the 510 entries of `exp`.
  return a == 0 || b == 0 ? 0 : kTables.exp[kTables.log[a] + kTables.log[b]];
}

// A factor's product with a byte is the sum of its products with the byte's two halves.
struct NibbleProducts {
  std::array<uint8_t, 16> low{};
  std::array<uint8_t, 16> high{};
};

constexpr auto kNibbleProducts = [] {
  std::array<NibbleProducts, 256> table{};
  for (int factor = 0; factor < 256; ++factor) {
    for (int nibble = 0; nibble < 16; ++nibble) {
      table[factor].low[nibble] = product(factor, nibble);
      table[factor].high[nibble] = product(factor, nibble << 4);
    }
  }
  return table;
}();

#if defined(__x86_64__)
// Looks up 16 bytes with one shuffle. Returns how many bytes it has done.
[[gnu::target("ssse3")]] size_t multiply_add_blocks(uint8_t* target, const uint8_t* source,
                                                    size_t size, const NibbleProducts& products) {
  const auto load = [](const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  };
  const __m128i low = load(products.low.data());
  const __m128i high = load(products.high.data());
  const __m128i mask = _mm_set1_epi8(0x0F);
  size_t done = 0;
  for (; size - done >= sizeof(__m128i); done += sizeof(__m128i)) {
    const __m128i bytes = load(source + done);
    // The shift works on 64-bit lanes and drags bits in from the neighbouring byte, so the high
    // halves need the mask after it.
    const __m128i scaled =
        _mm_xor_si128(_mm_shuffle_epi8(low, _mm_and_si128(bytes, mask)),
                      _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi64(bytes, 4), mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + done),
                     _mm_xor_si128(load(target + done), scaled));
  }
  return done;
}
#endif

}  // namespace

uint8_t power(int exponent) {
  return kTables.exp[exponent % kOrder];
}

uint8_t multiply(uint8_t a, uint8_t b) {
  return product(a, b);
}

uint8_t divide(uint8_t a, uint8_t b) {
  // Adding 255 keeps the index from going negative without changing the result: it runs from 1 to
  // 509.
  return a == 0 ? 0 : kTables.exp[kTables.log[a] + kOrder - kTables.log[b]];
}

void multiply_add(std::span<uint8_t> target, ByteView source, uint8_t factor) {
  const NibbleProducts& products = kNibbleProducts[factor];
  const size_t size = std::min(target.size(), source.size());
  size_t i = 0;
#if defined(__x86_64__)
  // The block function is compiled for SSSE3 whatever the build's target, so the processor must be
  // asked before the call.
  if (__builtin_cpu_supports("ssse3")) {
    i = multiply_add_blocks(target.data(), source.data(), size, products);
  }
#endif
  for (; i < size; ++i) target[i] ^= products.low[source[i] & 0x0F] ^ products.high[source[i] >> 4];
}

}  // namespace plax::gf256
