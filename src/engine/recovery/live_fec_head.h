// The FEC head of live packets. It only places a packet in its group, as the live header numbers
// it. The units are those of session packets, without checksum or audio sequence. The top two bits
// give the form; from the first bit on:
//
//   3 bytes: 00 | k bits 6-1 | index (7) | 0 | k bit 0 | n (7)
//   4 bytes: 01 | k (10) | n (10) | index (10)
//   6 bytes: 10 | 0 | k (15) | n (15) | index (15)
#pragma once

#include <optional>

#include "base/bytes.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

struct LiveFecPacket {
  FecGroupSize code;
  int index = 0;
  ByteView body;
};

// Appends the shortest head that holds the values.
void pack_fec_head_udp_live_push(Bytes& out, FecGroupSize code, int index);
// Empty for an unknown form or a head that is cut short. The values are not checked.
std::optional<LiveFecPacket> unpack_fec_head_udp_live_push(ByteView packet);

}  // namespace plax
