/*
 * Computes a packet of a group as a weighted sum of k packets, the weights being Lagrange
 * coefficients over GF(2^8). fec_code_new works out the weights of the repair packets once, and
 * fec_code_encode applies them. fec_code_decode needs no fec_code, as it derives its weights from
 * the indexes that arrived.
 */
#include "engine/recovery/erasure_code.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <new>

#include "engine/recovery/fec_log.h"
#include "engine/recovery/gf256.h"

namespace plax {
namespace {

using PointArray = std::array<uint8_t, kMaxFecGroupSize>;

uint8_t point_of(int index) {
  return index == 0 ? 0 : gf256::power(index - 1);
}

// What the value at points[own] contributes to the value at x. The points all differ.
uint8_t lagrange_coefficient(ByteView points, size_t own, uint8_t x) {
  // Subtraction in this field is XOR. With points 0 and 1 and x = 2, the coefficients are 3 / 1 =
  // 3 and 2 / 1 = 2. At x = points[own] the result is 1, and at another of the points it is 0.
  uint8_t numerator = 1;
  uint8_t denominator = 1;
  for (size_t other = 0; other < points.size(); ++other) {
    if (other == own) continue;
    numerator = gf256::multiply(numerator, x ^ points[other]);
    denominator = gf256::multiply(denominator, points[own] ^ points[other]);
  }
  return gf256::divide(numerator, denominator);
}

bool check_decode_index(int index, int n) {
  if (index >= 0 && index < std::min(n, kMaxFecGroupSize)) return true;
  fec_error("decode: invalid index %d (max %d)\n", index, n - 1);
  return false;
}

}  // namespace

std::optional<fec_code> fec_code_new(int k, int n) {
  if (k < 1 || k > n || n > kMaxFecGroupSize) {
    fec_error("Invalid parameters k %d n %d GF_SIZE %d\n", k, n, kMaxFecGroupSize - 1);
    return std::nullopt;
  }
  fec_code code{k, n};
  try {
    // With the whole table reserved here, the push_back calls below never allocate, so they need
    // no handler.
    code.repair_rows.reserve(static_cast<size_t>(n - k) * k);
  } catch (const std::bad_alloc&) {
    fec_error("-- malloc failure allocating %s\n", "new_code");
    return std::nullopt;
  }
  PointArray points{};
  for (int i = 0; i < k; ++i) points[i] = point_of(i);
  for (int row = k; row < n; ++row) {
    for (int column = 0; column < k; ++column) {
      code.repair_rows.push_back(
          lagrange_coefficient(ByteView(points).first(k), column, point_of(row)));
    }
  }
  return code;
}

bool fec_code_encode(const fec_code& code, std::span<const ByteView> sources, int index,
                     std::span<uint8_t> out) {
  if (index < 0 || index >= code.n) {
    fec_error("Invalid index %d (max %d)\n", index, code.n - 1);
    return false;
  }
  std::ranges::fill(out, 0);
  if (index < code.k) {
    // Added to zeros, a multiple of 1 is a plain copy.
    gf256::multiply_add(out, sources[index], 1);
    return true;
  }
  const ByteView row = ByteView(code.repair_rows).subspan((index - code.k) * code.k, code.k);
  for (int i = 0; i < code.k; ++i) gf256::multiply_add(out, sources[i], row[i]);
  return true;
}

bool fec_code_decode(int n, std::span<const FecShard> received, int index, std::span<uint8_t> out) {
  if (!check_decode_index(index, n)) return false;
  PointArray points{};
  std::bitset<kMaxFecGroupSize> seen;
  for (size_t i = 0; i < received.size(); ++i) {
    const int position = received[i].index;
    // A repeated point would make a denominator zero. Refusing repeats also keeps i below 256, the
    // size of `points`, at the write below.
    if (!check_decode_index(position, n) || seen[position]) return false;
    seen[position] = true;
    points[i] = point_of(position);
  }
  // `out` must not overlap the received bytes, as it is cleared before they are read.
  std::ranges::fill(out, 0);
  for (size_t i = 0; i < received.size(); ++i) {
    gf256::multiply_add(
        out, received[i].bytes,
        lagrange_coefficient(ByteView(points).first(received.size()), i, point_of(index)));
  }
  return true;
}

}  // namespace plax
