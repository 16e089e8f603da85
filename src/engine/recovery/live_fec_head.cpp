/*
 * Writes and reads the head that places a live packet in its group. Packing takes the shortest
 * form whose fields hold the largest of the three values; unpacking finds the form, and with it
 * the size, from the top two bits. The first form has its own layout, while the other two share
 * one path as a big-endian word.
 */
#include "engine/recovery/live_fec_head.h"

#include <algorithm>
#include <array>

#include "engine/recovery/fec_log.h"

namespace plax {
namespace {

struct HeadForm {
  size_t size;
  int field_bits;
};

constexpr std::array<HeadForm, 3> kForms{{{3, 7}, {4, 10}, {6, 15}}};

}  // namespace

void pack_fec_head_udp_live_push(Bytes& out, FecGroupSize code, int index) {
  const int largest = std::max({code.k, code.n, index});
  if (largest < 1 << kForms[0].field_bits) {
    // With k = 5, index 3 and n = 7 the bytes are 02 06 87: the low bit of k travels on top of n.
    out.push_back(static_cast<uint8_t>(code.k >> 1));
    out.push_back(static_cast<uint8_t>(index << 1));
    out.push_back(static_cast<uint8_t>((code.k & 1) << 7 | code.n));
    return;
  }
  const uint64_t form = largest < 1 << kForms[1].field_bits ? 1 : 2;
  const auto [size, bits] = kForms[form];
  uint64_t word = 0;
  for (const int field : {code.k, code.n, index}) word = word << bits | field;
  // The form lands in the top two bits, at bit 30 of 4 bytes or bit 46 of 6, above the three
  // fields.
  word |= form << (8 * size - 2);
  for (size_t i = size; i-- > 0;) out.push_back(static_cast<uint8_t>(word >> 8 * i));
}

std::optional<LiveFecPacket> unpack_fec_head_udp_live_push(ByteView packet) {
  if (packet.empty()) return std::nullopt;
  const size_t form = packet[0] >> 6;
  if (form >= kForms.size()) {
    fec_error("[FEC] unpack_fec_head_udp_live_push failed! t_flag_peek = %d\n", packet[0]);
    return std::nullopt;
  }
  const size_t size = kForms[form].size;
  if (packet.size() < size) return std::nullopt;
  const ByteView body = packet.subspan(size);
  if (form == 0) {
    return LiveFecPacket{{packet[0] << 1 | packet[2] >> 7, packet[2] & 0x7F}, packet[1] >> 1, body};
  }
  uint64_t word = 0;
  for (const uint8_t byte : packet.first(size)) word = word << 8 | byte;
  const int bits = kForms[form].field_bits;
  const auto field = [&](int position) {
    // Positions count from the low end, so the index, packed last, is field 0.
    return static_cast<int>(word >> position * bits) & ((1 << bits) - 1);
  };
  return LiveFecPacket{{field(2), field(1)}, field(0), body};
}

}  // namespace plax
