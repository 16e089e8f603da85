/*
 * Checks the erasure code, in which any k of n packets restore the k sources, along with the
 * buffer and the log limiter used around it. The matrix is compared with products from a separate
 * slow multiplication, and decoding is tried on real groups. Helpers encode a random group and
 * compare each decoded source with the one that was sent.
 */
#include "engine/recovery/erasure_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "engine/recovery/fec_log.h"
#include "engine/recovery/fec_memory_pool.h"
#include "support/hex.h"

namespace plax {
namespace {

// Shift and add, sharing nothing with the tables under test.
uint8_t slow_multiply(unsigned a, unsigned b) {
  unsigned product = 0;
  // A doubling that overflows eight bits is reduced with 0x11D: 0x80 becomes 0x100 ^ 0x11D = 0x1D.
  // This keeps a below 256 at each step.
  for (; b != 0; b >>= 1, a = (a << 1) ^ (a & 0x80 ? 0x11D : 0)) product ^= b & 1 ? a : 0;
  return static_cast<uint8_t>(product);
}

std::vector<Bytes> encode_group(int k, int n, size_t size, std::mt19937& random) {
  std::vector<Bytes> group(n, Bytes(size));
  // std::ref lets the generator advance. A copy would start from the same state for each source
  // and make them all equal.
  for (int i = 0; i < k; ++i) std::ranges::generate(group[i], std::ref(random));
  const std::vector<ByteView> sources(group.begin(), group.begin() + k);
  const fec_code code = fec_code_new(k, n).value();
  for (int i = k; i < n; ++i) EXPECT_TRUE(fec_code_encode(code, sources, i, group[i]));
  return group;
}

void expect_sources(const std::vector<Bytes>& group, const std::vector<FecShard>& received) {
  Bytes out(group[0].size());
  for (size_t i = 0; i < received.size(); ++i) {
    ASSERT_TRUE(fec_code_decode(std::ssize(group), received, i, out));
    ASSERT_EQ(out, group[i]) << "source " << i << " of " << received.size();
  }
}

TEST(ErasureCode, RepairBytesMatchWorkedValues) {
  EXPECT_EQ(fec_code_new(1, 3)->repair_rows, (Bytes{1, 1}));
  EXPECT_EQ(fec_code_new(2, 3)->repair_rows, (Bytes{3, 2}));
  EXPECT_EQ(test::to_hex(ByteView(fec_code_new(3, 6)->repair_rows).first(3)), "0f0806");

  // 3*01 + 2*02 = 07;  3*80 + 2*80 = 80;  3*ff = e3 + ff = 1c, as the shorter source is padded.
  const Bytes first{0x01, 0x80, 0xFF};
  const Bytes second{0x02, 0x80};
  const ByteView sources[] = {first, second};
  Bytes repair(3);
  ASSERT_TRUE(fec_code_encode(*fec_code_new(2, 3), sources, 2, repair));
  EXPECT_EQ(test::to_hex(repair), "07801c");
}

// The repair rows R are V * inverse(T) exactly when R * T is the rest of the Vandermonde matrix V.
TEST(ErasureCode, MatrixIsTheSystematicVandermondeMatrix) {
  for (const auto& [k, n] : {std::pair{4, 6}, {10, 14}, {24, 25}, {32, 64}, {5, 256}}) {
    std::vector<Bytes> vandermonde(n, Bytes(k, 1));
    uint8_t point = 0;
    for (Bytes& row : vandermonde) {
      for (int c = 1; c < k; ++c) row[c] = slow_multiply(row[c - 1], point);
      // Doubling 0 would stay at 0, so 1 is set by hand. The points run 0, 1, 2, 4, 8 and must all
      // differ, up to 256 of them.
      point = point == 0 ? 1 : slow_multiply(point, 2);
    }
    // Holds the repair rows alone, hence r - k in the index. For 2/3 the row is {3, 2}, T has rows
    // {1, 0} and {1, 1}, and the product {3 ^ 2, 2} = {1, 2} is the row of point 2.
    const Bytes rows = fec_code_new(k, n)->repair_rows;
    for (int r = k; r < n; ++r) {
      Bytes product(k);
      for (int c = 0; c < k; ++c) {
        for (int i = 0; i < k; ++i) {
          product[c] ^= slow_multiply(rows[(r - k) * k + i], vandermonde[i][c]);
        }
      }
      ASSERT_EQ(product, vandermonde[r]) << k << "/" << n << " row " << r;
    }
  }
}

TEST(ErasureCode, AnyKOfNPacketsGiveBackTheSources) {
  std::mt19937 random(1);
  for (const auto& [k, n] : {std::pair{1, 3}, {2, 3}, {4, 4}, {4, 6}, {5, 8}, {10, 14}}) {
    const auto group = encode_group(k, n, 37, random);
    // Each bit mask with k bits set is one choice of arrivals; 4/6 has 15 of them. The shuffle
    // shows that their order does not matter.
    for (unsigned subset = 0; subset < 1U << n; ++subset) {
      if (std::popcount(subset) != k) continue;
      std::vector<FecShard> received;
      for (int i = 0; i < n; ++i) {
        if (subset >> i & 1) received.push_back({i, group[i]});
      }
      std::ranges::shuffle(received, random);
      ASSERT_NO_FATAL_FAILURE(expect_sources(group, received));
    }
  }
  const auto largest = encode_group(128, 256, 20, random);
  std::vector<FecShard> repairs;
  for (int i = 128; i < 256; ++i) repairs.push_back({i, largest[i]});
  expect_sources(largest, repairs);
}

TEST(ErasureCode, RefusesBadParametersAndIndices) {
  for (const auto& [k, n] : {std::pair{0, 4}, {5, 4}, {2, 257}}) EXPECT_FALSE(fec_code_new(k, n));
  const Bytes packet(4);
  Bytes out(4);
  const ByteView sources[] = {packet, packet};
  EXPECT_FALSE(fec_code_encode(*fec_code_new(2, 3), sources, 3, out));
  // A repeated index, one past the end and a negative one: each leaves fewer than k usable
  // packets.
  for (const int second : {0, 3, -1}) {
    const FecShard received[] = {{0, packet}, {second, packet}};
    EXPECT_FALSE(fec_code_decode(3, received, 1, out)) << second;
  }
}

TEST(PooledBuffer, RisingSizesUseBoundedMemory) {
  Bytes storage(4 * 20'000);
  // The null resource throws on any request, so the pool has to live on these 80'000 bytes. The
  // sizes add up to some 15 MB, which fits only if outgrown pieces are used again.
  FecMemoryPool pool(storage.data(), storage.size(), std::pmr::null_memory_resource());
  PooledBuffer buffer(pool);
  const Bytes packet(20'000, 7);
  for (size_t size = 1; size <= packet.size(); size += 13) {
    ASSERT_NO_THROW(buffer.assign(ByteView(packet).first(size)));
    ASSERT_EQ(buffer.view().size(), size);
  }
}

TEST(FecLogLimiter, AdmitsOneInAHundredOfABurst) {
  FecLogLimiter limiter;
  std::vector<int> admitted;
  for (int i = 1; i <= 150; ++i) {
    if (limiter.admit(1000)) admitted.push_back(i);
  }
  // The first call passes, the next 100 are refused and number 102 passes. A later value ends the
  // burst: 1001 is still refused, 1002 is not.
  EXPECT_EQ(admitted, (std::vector{1, 102}));
  EXPECT_FALSE(limiter.admit(1001));
  EXPECT_TRUE(limiter.admit(1002));
}

}  // namespace
}  // namespace plax
