// The unit of the KCP wire format: a 24-byte little-endian head and its data. A datagram is one
// or more segments back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace plax {

struct KcpSegment {
  static constexpr size_t kHeadBytes = 24;
  static constexpr size_t kMaxDatagramBytes = 1400;
  static constexpr size_t kMaxDataBytes = kMaxDatagramBytes - kHeadBytes;

  enum class Kind : uint8_t { kData = 81, kAck = 82, kWindowProbe = 83, kWindowAnswer = 84 };

  Kind kind = Kind::kData;
  uint8_t fragments_left = 0;  // Segments of the same message that follow this one.
  uint16_t free_window = 0;    // In segments.
  uint32_t timestamp_ms = 0;   // An acknowledgement echoes the data segment's.
  uint32_t sn = 0;             // An acknowledgement names the segment that it confirms.
  uint32_t next_expected_sn = 0;
  Bytes data{};
};

// Adds the segment to the last datagram, or to a new one when that has no room.
void append_kcp_segment(const KcpSegment& segment, std::vector<Bytes>& datagrams);

// Nothing when any part of the datagram is malformed or of another conversation.
std::optional<std::vector<KcpSegment>> parse_kcp_datagram(ByteView datagram);

}  // namespace plax
