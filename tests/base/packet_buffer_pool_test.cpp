/*
 * Checks how a packet pool hands out, reuses and frees its buffers by handle.
 */
#include "base/packet_buffer_pool.h"

#include <gtest/gtest.h>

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

  // Handle 2 comes back for the 300 bytes. The next packet gets 3 and not 1, as the buffer behind
  // handle 1 is gone by then.
  EXPECT_EQ(pool.alloc(Bytes(300, 3)), 2u);
  EXPECT_EQ(pool.alloc(Bytes(1, 4)), 3u);
  Bytes packet;
  EXPECT_TRUE(pool.read(2, packet));
  EXPECT_EQ(packet, Bytes(300, 3));

  EXPECT_TRUE(pool.clear());
  EXPECT_FALSE(pool.read(2, packet));
  EXPECT_FALSE(pool.clear());
}

}  // namespace
}  // namespace plax
