// A systematic Reed-Solomon erasure code: any k of a group's n packets give back its k sources.
//
// At each byte position the sources are the values of a polynomial of degree below k at the points
// 0, 1, 2, 2^2, ... of GF(2^8), and the repair packets are its values at the points that follow.
// That is the Vandermonde matrix of those points times the inverse of its top k rows, and it is
// wire format. Repairing and rebuilding are both interpolation, so no matrix is ever inverted.
//
// A packet shorter than the output counts as padded with zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"

namespace plax {

inline constexpr int kMaxFecGroupSize = 256;

// Read-only once made, and may be shared between threads.
struct fec_code {
  int k = 0;
  int n = 0;
  Bytes repair_rows{};  // n - k rows of k coefficients.
};

// A received packet and its place in the group.
struct FecShard {
  int index = 0;
  ByteView bytes;
};

// Empty unless 1 <= k <= n <= 256 and there is memory.
std::optional<fec_code> fec_code_new(int k, int n);

// Computes the packet of `index` from the k sources. False for an index outside the group.
bool fec_code_encode(const fec_code& code, std::span<const ByteView> sources, int index,
                     std::span<uint8_t> out);

// Computes the packet of `index` from exactly k packets of a group of `n`, in any order. False when
// an index repeats or lies outside the group. Allocates nothing.
bool fec_code_decode(int n, std::span<const FecShard> received, int index, std::span<uint8_t> out);

}  // namespace plax
