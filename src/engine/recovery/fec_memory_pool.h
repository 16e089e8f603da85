// Memory for the packets that a codec keeps. Pieces are cut from a few blocks and given back all at
// once with the pool, so a running stream hardly calls the heap. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <vector>

#include "base/bytes.h"

namespace plax {

// One codec's packet memory: takes its first block at the first use, and further ones when that is
// full. It also knows the largest packet that it has held, and how much it has cut: pieces are
// never given back, so that is what the codec has touched of its blocks.
class FecMemoryPool final : public std::pmr::memory_resource {
 public:
  explicit FecMemoryPool(size_t first_block_bytes) : blocks_(first_block_bytes) {}
  FecMemoryPool(void* first_block, size_t first_block_bytes, std::pmr::memory_resource* upstream)
      : blocks_(first_block, first_block_bytes, upstream) {}

  size_t cut_bytes() const { return cut_bytes_; }

  size_t largest_packet_bytes = 0;

 private:
  void* do_allocate(size_t bytes, size_t alignment) override {
    cut_bytes_ += bytes;
    return blocks_.allocate(bytes, alignment);
  }
  void do_deallocate(void* /*at*/, size_t /*bytes*/, size_t /*alignment*/) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::pmr::monotonic_buffer_resource blocks_;
  size_t cut_bytes_ = 0;
};

// Holds one packet at a time. The pool must outlive it.
class PooledBuffer {
 public:
  explicit PooledBuffer(FecMemoryPool& pool) : pool_(pool), bytes_(&pool) {}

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
    // A polymorphic allocator's vector copies byte by byte; each source packet passes here.
    if (!packet.empty()) std::memcpy(bytes_.data(), packet.data(), packet.size());
  }

  ByteView view() const { return bytes_; }
  // Whether it holds a piece of the pool, which `assign` fills without cutting another.
  bool has_piece() const { return bytes_.capacity() > 0; }
  // Trades pieces with a buffer of the same pool.
  void swap(PooledBuffer& other) noexcept { bytes_.swap(other.bytes_); }

 private:
  FecMemoryPool& pool_;
  std::pmr::vector<uint8_t> bytes_;
};

constexpr size_t fec_pool_size(bool compact_mode) {
  return compact_mode ? 51'200 : 652'288;
}

}  // namespace plax
