// The growable byte store under the packet writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace plax {

// Grows in whole blocks, so that writing one packet allocates once.
template <size_t kBlockBytes, size_t kMaxBlocks = 65536>
class BasicBlockBuffer {
 public:
  // False, with the buffer unchanged, when it cannot grow.
  [[nodiscard]] bool append(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxBlocks * kBlockBytes - size()) return false;
    if (const size_t needed = size() + bytes.size(); needed > bytes_.capacity()) {
      try {
        bytes_.reserve((needed + kBlockBytes - 1) / kBlockBytes * kBlockBytes);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }

  void truncate(size_t size) {
    if (size < bytes_.size()) bytes_.resize(size);
  }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace plax
