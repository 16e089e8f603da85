// Extends 16-bit sequence numbers, taking each as the one nearest to the one before. The first
// stands for itself, so a straggler from before it can come out negative. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>

namespace plax {

class SequenceUnwrapper {
 public:
  int64_t unwrap(uint16_t sequence) {
    last_ = last_ ? *last_ + static_cast<int16_t>(sequence - *last_) : sequence;
    return *last_;
  }

 private:
  std::optional<int64_t> last_;
};

}  // namespace plax
