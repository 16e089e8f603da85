// Memory for the packets that a codec keeps. Pieces are cut from a few blocks and given back all at
// once with the pool, so a running stream hardly calls the heap. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "base/bytes.h"

namespace plax {

// One codec's packet memory: takes its first block at the first use, and further ones when that is
// full. It also knows the largest packet that it has held.
struct FecMemoryPool {
  explicit FecMemoryPool(size_t first_block_bytes) : memory(first_block_bytes) {}
  FecMemoryPool(void* first_block, size_t first_block_bytes, std::pmr::memory_resource* upstream)
      : memory(first_block, first_block_bytes, upstream) {}

  std::pmr::monotonic_buffer_resource memory;
  size_t largest_packet_bytes = 0;
};

// Holds one packet at a time. The pool must outlive it.
class PooledBuffer {
 public:
  explicit PooledBuffer(FecMemoryPool& pool) : pool_(pool), bytes_(&pool.memory) {}

  void assign(ByteView packet) {
    // An outgrown piece stays in the pool for good. Were a buffer to grow only for its own
    // packets, a stream's rare large ones would find yet another buffer to grow all through a long
    // call. A buffer that must grow takes room for the largest packet of the stream, which the pool
    // has seen in its first seconds, so that each grows about once; doubling keeps the sum of
    // the pieces below the size of the last while the sizes still rise.
    pool_.largest_packet_bytes = std::max(pool_.largest_packet_bytes, packet.size());
    if (packet.size() > bytes_.capacity()) {
      bytes_.reserve(std::max(pool_.largest_packet_bytes, 2 * bytes_.capacity()));
    }
    bytes_.resize(packet.size());
    std::ranges::copy(packet, bytes_.begin());
  }

  ByteView view() const { return bytes_; }

 private:
  FecMemoryPool& pool_;
  std::pmr::vector<uint8_t> bytes_;
};

constexpr size_t fec_pool_size(bool compact_mode) {
  return compact_mode ? 51'200 : 652'288;
}

}  // namespace plax
