// Live audio packets that repeat earlier ones (RED), and the reading of live media units.
//
//   media head | item words | (duration bytes) | item data | current data     (items oldest first)
//   word: more (bit 15) | data length (14-5) | duration in tens (4-1) | has extensions (0)
//
// The last word is the current packet's; a 1 in place of its duration says that each item has a
// duration byte instead. An item's duration is the time from it to the packet after it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

// A media unit without its head.
struct LiveRedSource {
  Bytes data;  // Extensions, then the fragment.
  bool has_extensions = false;
  uint32_t timestamp = 0;
};

// Appends what follows the media head. `earlier` ends with the packet just before `current`. False,
// with `out` in an unspecified state, for a length or duration that the words cannot hold.
bool pack_red_head_udp_live_push(Bytes& out, const LiveRedSource& current,
                                 std::span<const LiveRedSource> earlier, bool duration_bytes);

// Both take a packet from its media head on, and give nothing when anything is wrong. The first
// gives the copies, oldest first, and then the current unit.
std::optional<std::vector<LiveMediaUnit>> unpack_fec_and_red_head_udp_live_push(ByteView packet,
                                                                                uint32_t tsn);
std::optional<LiveMediaUnit> read_udp_live_media_unit(ByteView packet, uint32_t tsn);

}  // namespace plax
