// Session audio packets that repeat earlier ones (RED). They have an FEC head of version 2 or 3
// with a code of (4, 4), whose checksum covers the current unit only:
//
//   FEC head | item heads | item bodies | current unit                   (items oldest first)
//
//   version 3  head: u16 more (bit 15) and body size | u8 distance back
//              body: u8 audio sequences back | media packet
//   version 2  head: E0, or 60 for the last | u16 body size | u32 source number
//              body: the packet's coding unit
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "engine/recovery/fec_head.h"

namespace plax {

inline constexpr FecGroupSize kRedCode{4, 4};
// The most copies that a received packet may hold.
inline constexpr size_t kMaxRedItems = 9;

// A packet that is kept in order to be repeated.
struct RedSource {
  uint32_t audio_sequence = 0;
  Bytes data;
};

struct RedEntry {
  uint32_t source_number = 0;
  Bytes payload;  // The audio sequence, then the media packet.
  bool redundant = false;
};

// Appends a packet with `unit` and as many of the newest of `earlier` as keep the units within 1300
// bytes. `earlier` ends with the packet just before this one.
void pack_fec_and_red_head(Bytes& out, const FecHead& head, int version, ByteView unit,
                           uint32_t audio_sequence, std::span<const RedSource> earlier);

// The copies and the current packet, by source number. Empty when anything is wrong.
std::optional<std::vector<RedEntry>> unpack_fec_and_red_head(const SessionFecPacket& packet);

}  // namespace plax
