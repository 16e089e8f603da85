// Memory for the packets that a codec keeps. Pieces are cut from one block and given back all at
// once with the pool, so a running stream never calls the heap. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "base/bytes.h"

namespace plax {

// Takes its first block at the first use, and further ones when that is full.
using FecMemoryPool = std::pmr::monotonic_buffer_resource;

// Holds one packet at a time. The pool must outlive it.
class PooledBuffer {
 public:
  explicit PooledBuffer(FecMemoryPool& pool) : bytes_(&pool) {}

  void assign(ByteView packet) {
    // An outgrown piece stays in the pool; doubling keeps their sum below the size of the last.
    if (packet.size() > bytes_.capacity()) {
      bytes_.reserve(std::max(packet.size(), 2 * bytes_.capacity()));
    }
    bytes_.resize(packet.size());
    std::ranges::copy(packet, bytes_.begin());
  }

  ByteView view() const { return bytes_; }

 private:
  std::pmr::vector<uint8_t> bytes_;
};

constexpr size_t fec_pool_size(bool compact_mode) {
  return compact_mode ? 51'200 : 652'288;
}

}  // namespace plax
