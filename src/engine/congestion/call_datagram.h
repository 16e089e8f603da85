#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "engine/protocol/packet_tag.h"
#include "engine/protocol/super_header.h"

namespace plax {

// What pacing needs to know of a call's outgoing datagram, read without unpacking it.
struct CallDatagram {
  Command command{};
  uint32_t tsn = 0;  // at the same place in a FEC head and in a TsnTag
};

// A field for which the datagram is too short is 0.
inline CallDatagram peek_call_datagram(ByteView datagram) {
  constexpr size_t kPayloadOffset = SUPER_HEADER::kSize + sizeof(uint16_t);
  if (datagram.size() < kPayloadOffset) return {};
  return {static_cast<Command>(datagram[SUPER_HEADER::kCommandOffset]),
          TsnTag::parse(datagram.subspan(kPayloadOffset)).value_or(TsnTag{}).tsn};
}

}  // namespace plax
