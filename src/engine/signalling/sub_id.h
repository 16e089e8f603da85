// The one-byte id under which this client subscribes to a remote stream.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace plax {

// Holds the lowest free id for as long as it lives. When none is free, 255 is shared.
class SubId {
 public:
  using Slots = std::array<uint32_t, 256>;  // How many hold each id. Must outlive them.

  explicit SubId(Slots& slots)
      : slot_(std::find(slots.data(), &slots.back(), 0u)),
        value_(static_cast<uint8_t>(slot_.get() - slots.data())) {
    ++*slot_;
  }

  uint8_t value() const { return value_; }

 private:
  struct Release {
    void operator()(uint32_t* slot) const { --*slot; }
  };

  std::unique_ptr<uint32_t, Release> slot_;
  uint8_t value_;
};

}  // namespace plax
