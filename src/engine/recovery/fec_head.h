// The FEC head of session packets, and the coding unit that frames a media packet inside a group.
//
//   head: tag | u32 tsn | u32 source number | (version 2: 01) | n, k, index in one word |
//   (checksum) unit: u16 length | (checksum) | (u32 audio sequence) | media packet
//
//   version  tag  word  bits per field  RED flag
//      0     EC   u16         4
//      1     DC   u16         5
//      2     FC   u32         8         bits 29-31
//      3     AC   u32         7         bit 23      bit 24 is set
//
// The tag's low bit says that head and unit have checksums: 16-bit sums of the bytes they precede.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

// Starts a packet of a stream whose FEC is off.
inline constexpr uint8_t kFecOffTag = 0x13;
// The length of a unit, with its audio sequence, must fit 16 bits.
inline constexpr size_t kMaxUnitDataSize = 0xFFFF - sizeof(uint32_t);

// Where a packet lies in its stream and in its group.
struct FecHead {
  uint32_t tsn = 0;            // Counts source and repair packets.
  uint32_t source_number = 0;  // A repair packet has that of its group's last source.
  FecGroupSize code;
  int index = 0;

  bool is_source() const { return index < code.k; }
  uint32_t group_first() const { return tsn - index; }
  uint32_t group_last() const { return group_first() + code.n - 1; }
  // The head of the same group's source packet `i`.
  FecHead source_head(int i) const {
    const uint32_t first_source = source_number - (is_source() ? index : code.k - 1);
    return {group_first() + i, first_source + i, code, i};
  }

  bool operator==(const FecHead&) const = default;
};

struct SessionFecPacket {
  FecHead head;
  int version = 0;
  bool has_audio_sequence = false;  // Means something in audio streams only.
  bool has_red_items = false;
  std::optional<uint16_t> checksum;
  ByteView body;
};

constexpr bool fec_version_has_checksums(int version) {
  return version < 3;
}
constexpr bool fec_version_has_audio_sequence(int version) {
  return version >= 2;
}

// Receivers drop the packets of larger groups.
inline constexpr int kMaxSessionGroupSize = 64;

// The most packets that a group can have under a head of this version.
int largest_fec_group(int version);

// Appends a head that fits. The checksum is taken of `covered`, which is not appended.
void pack_fec_head_plax(Bytes& out, const FecHead& head, int version, ByteView covered,
                        bool has_red_items = false);

// False for a packet that was sent with FEC off: its payload is all but its first byte.
bool has_fec_head(ByteView packet);
// Empty for a head that is cut short or makes no sense. Leaves the checksum to the caller.
std::optional<SessionFecPacket> unpack_fec_head_plax(ByteView packet);

bool verify_fec_checksum(std::optional<uint16_t> expected, ByteView covered);

void pack_coding_unit(Bytes& out, ByteView data, bool with_checksum,
                      std::optional<uint32_t> audio_sequence = std::nullopt);
// The audio sequence, if any, and the media packet. Padding may follow the unit. Empty for a unit
// that is empty, cut short or damaged.
std::optional<ByteView> unpack_coding_unit(ByteView unit, bool with_checksum);

}  // namespace plax
