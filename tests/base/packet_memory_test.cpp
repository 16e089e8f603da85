/*
 * Checks the packet pool's handles and the exact bytes that the guarded allocator puts around a
 * block.
 */
#include <gtest/gtest.h>

#include "base/guarded_alloc.h"
#include "base/packet_buffer_pool.h"
#include "support/hex.h"

namespace plax {
namespace {

TEST(PacketBufferPool, ReusesTheFirstBufferThatFitsAndFreesSmallerOnes) {
  PacketBufferPool pool;
  EXPECT_EQ(pool.alloc({}), PacketBufferPool::kNoHandle);
  EXPECT_EQ(pool.alloc(Bytes(50, 1)), 1u);
  EXPECT_EQ(pool.alloc(Bytes(200, 2)), 2u);
  EXPECT_EQ(pool.take(1), Bytes(50, 1));
  EXPECT_TRUE(pool.release(2));
  EXPECT_FALSE(pool.release(2));
  EXPECT_TRUE(pool.take(1).empty());

  EXPECT_EQ(pool.alloc(Bytes(300, 3)), 2u);
  EXPECT_EQ(pool.alloc(Bytes(1, 4)), 3u);
  Bytes packet;
  EXPECT_TRUE(pool.read(2, packet));
  EXPECT_EQ(packet, Bytes(300, 3));

  EXPECT_TRUE(pool.clear());
  EXPECT_FALSE(pool.read(2, packet));
  EXPECT_FALSE(pool.clear());
}

TEST(GuardedAlloc, FramesTheBlock) {
  auto* usable = static_cast<uint8_t*>(guarded_malloc(3));
  std::fill_n(usable, 3, 0xaa);
  // The 15 bytes are a 4-byte little-endian total (0x0f), a 4-byte front guard, the 3 usable bytes
  // and a 4-byte end guard.
  EXPECT_EQ(test::to_hex({usable - 8, 15}), "0f000000dec00d60aaaaaadec0ad0b");
  guarded_free(usable);
  // With 12 bytes of framing this size would wrap round to 7, so it has to be refused.
  EXPECT_EQ(guarded_malloc(SIZE_MAX - 4), nullptr);
}

}  // namespace
}  // namespace plax
