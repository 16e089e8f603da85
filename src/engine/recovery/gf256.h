// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1. Addition is XOR. The tables are made at
// compile time, so any thread may call at any time.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace plax::gf256 {

// The generator, 2, to the given power (not negative).
uint8_t power(int exponent);
uint8_t multiply(uint8_t a, uint8_t b);
// `b` is not 0.
uint8_t divide(uint8_t a, uint8_t b);
// target += factor * source, as far as the shorter of the two goes.
void multiply_add(std::span<uint8_t> target, ByteView source, uint8_t factor);

}  // namespace plax::gf256
