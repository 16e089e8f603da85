// The tag that opens the payload of every NACK, retransmission and padding packet.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace plax {

enum class TagType : uint8_t {
  kPadding = 0,
  kPaddingAlt = 1,
  kNack = 2,
  kRtx = 3,
  kNackAnyAge = 4,  // Asks for video however old it is.
  kRtxAnyAge = 5,   // The answer to that; a client that receives one treats it as padding.
};

struct TsnTag {
  static constexpr size_t kSize = 6;

  // Nothing when the payload is too short.
  static std::optional<TsnTag> parse(ByteView payload);
  std::array<uint8_t, kSize> bytes() const;

  bool operator==(const TsnTag&) const = default;

  TagType type = TagType::kPadding;
  uint32_t tsn = 0;  // Transport sequence number.
  uint8_t flag = 0;
};

// The transport sequence number behind the type byte that every media, repair and padding payload
// opens with; nothing when the payload is shorter than those five bytes.
std::optional<uint32_t> leading_tsn(ByteView payload);

// Numbers the tagged packets of one sender and counts them by type. Thread-safe.
class PacketTsnAllocator {
 public:
  explicit PacketTsnAllocator(uint32_t first_tsn = 0) : next_tsn_(first_tsn) {}

  TsnTag alloc(TagType type, uint8_t flag = 0);
  void count_received(TagType type);

  uint64_t sent(TagType type) const;
  uint64_t received(TagType type) const;

 private:
  using Counters = std::array<std::atomic<uint64_t>, 6>;

  std::atomic<uint32_t> next_tsn_;
  Counters sent_{};
  Counters received_{};
};

}  // namespace plax
