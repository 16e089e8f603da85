#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/bytes.h"

namespace plax::neteq {

struct PacketHeader {
  uint8_t payload_type = 0;
  uint32_t packet_id = 0;
  uint32_t timestamp = 0;  // in samples
  uint32_t ssrc = 0;
  uint32_t time_tag_ms = 0;  // the sender's clock, only passed through
  bool retransmitted = false;
  bool redundant = false;

  uint16_t sequence_number() const { return static_cast<uint16_t>(packet_id); }
};

struct PLAX_Packet {
  PacketHeader header;
  Bytes payload;
  int duration_samples = 0;  // 0: unknown
  int waiting_blocks = 0;
  bool sync_packet = false;  // a placeholder, which any real packet replaces
};

using PacketList = std::vector<PLAX_Packet>;

// Order on a wrapping counter. Of two values half the range apart, the greater is the newer.
template <std::unsigned_integral T>
constexpr bool is_newer(T value, T reference) {
  constexpr T kHalfRange = std::numeric_limits<T>::max() / 2 + 1;
  const auto ahead = static_cast<T>(value - reference);
  return ahead == kHalfRange ? value > reference : ahead != 0 && ahead < kHalfRange;
}

}  // namespace plax::neteq
