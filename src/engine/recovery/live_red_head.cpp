/*
 * Packs live audio with copies of earlier packets, and turns received live packets back into media
 * units. Reading goes strictly forward: the media head, the item words up to the first without the
 * more bit, any duration bytes, then the data of each item and of the current packet. `make_unit`
 * serves both copies and plain packets, splitting extensions from payload. The copies' sequence
 * numbers and timestamps are not sent but counted back from the current packet's.
 */
#include "engine/recovery/live_red_head.h"

#include <utility>

#include "base/byte_io.h"
#include "engine/protocol/live_packets.h"
#include "engine/recovery/fec_log.h"
#include "engine/recovery/red_head.h"

namespace plax {
namespace {

constexpr uint16_t kMoreBit = 0x8000;
constexpr size_t kMaxItemSize = 0x3FF;
constexpr int kMaxDurationMs = 120;
constexpr int kDurationUnitMs = 10;
constexpr int kHasDurationBytes = 1;

struct ItemWord {
  bool more = false;
  size_t size = 0;
  int duration_field = 0;
  bool has_extensions = false;

  static ItemWord read(ByteReader& reader) {
    const auto word = reader.read<uint16_t>();
    return {(word & kMoreBit) != 0, word >> 5 & kMaxItemSize, word >> 1 & 0xF, (word & 1) != 0};
  }
};

bool append_word(Bytes& out, const LiveRedSource& source, bool more, int duration_field) {
  const size_t size = source.data.size();
  // An item shorter than two bytes would make the reader reject the whole packet, so it is refused
  // here. The current packet may be that short, as its data is not read by length.
  if (size > kMaxItemSize || (more && size < 2)) {
    fec_error("[FEC] pack_fec_and_red_head failed! 1, red_size = %zu\n", size);
    return false;
  }
  // An item of 100 bytes with duration field 2 and extensions gives 0x8000 | 0xC80 | 4 | 1 =
  // 0x8C85.
  append_le<uint16_t>(
      out, (more ? kMoreBit : 0) | size << 5 | duration_field << 1 | source.has_extensions);
  return true;
}

struct MediaHead {
  ByteView bytes;
  uint32_t timestamp = 0;
  bool has_extensions = false;
};

std::optional<MediaHead> read_udp_live_media_head(ByteView packet) {
  try {
    PPN::Unpack unpack(packet);
    const auto head = wire::read<PLAX_UDP_LIVE::UdpLiveMediaPacketHeader>(unpack);
    // What the unpacker has left over tells how long the head was; callers continue reading from
    // there.
    return MediaHead{packet.first(packet.size() - unpack.size()), head.timestamp,
                     head.has_extension};
  } catch (const PPN::UnpackError&) {
    return std::nullopt;
  }
}

// Unknown extensions are skipped.
bool read_udp_live_extensions(ByteReader& reader, std::map<uint32_t, Bytes>& extensions) {
  constexpr uint8_t kLastKnownId = 3;
  for (bool more = true; more;) {
    PPN::Unpack unpack(reader.take(1));
    if (unpack.empty()) return false;
    const auto header = wire::read<PLAX_UDP_LIVE::PlaxUDPLiveExtensionHeader>(unpack);
    // The body is taken before the id is looked at, so that the reader also moves past extensions
    // that are not kept.
    const ByteView body = reader.take(header.ext_length);
    if (header.ext_id <= kLastKnownId) extensions[header.ext_id] = to_bytes(body);
    more = header.more;
  }
  return reader.ok();
}

std::optional<LiveMediaUnit> make_unit(const MediaHead& head, ByteView data, bool has_extensions,
                                       uint32_t tsn) {
  // A copy gets the head bytes of the packet that carried it. Only the separate `timestamp` is set
  // back for it, by the caller.
  LiveMediaUnit unit{tsn, to_bytes(head.bytes), head.timestamp, {}, {}};
  ByteReader reader(data);
  if (has_extensions && !read_udp_live_extensions(reader, unit.extensions)) return std::nullopt;
  unit.payload = to_bytes(reader.rest());
  return unit;
}

}  // namespace

bool pack_red_head_udp_live_push(Bytes& out, const LiveRedSource& current,
                                 std::span<const LiveRedSource> earlier, bool duration_bytes) {
  Bytes durations;
  for (size_t i = 0; i < earlier.size(); ++i) {
    const LiveRedSource& next = i + 1 < earlier.size() ? earlier[i + 1] : current;
    // Unsigned subtraction gives the right step across a wrap of the timestamp. If the next packet
    // is older, the result is huge and fails the check below.
    const uint32_t duration_ms = next.timestamp - earlier[i].timestamp;
    if (duration_ms > kMaxDurationMs) {
      fec_error("[FEC] pack_fec_and_red_head failed! 2, timeStamp_offset = %u\n", duration_ms);
      return false;
    }
    durations.push_back(static_cast<uint8_t>(duration_ms));
    // The word holds whole tens only: 45 ms is sent as 4 and read as 40. The limit of 120 ms gives
    // 12, which fits the four bits. Duration bytes keep the exact value.
    if (!append_word(out, earlier[i], true, duration_bytes ? 0 : durations[i] / kDurationUnitMs)) {
      return false;
    }
  }
  if (!append_word(out, current, false, duration_bytes ? kHasDurationBytes : 0)) return false;
  if (duration_bytes) append(out, durations);
  for (const LiveRedSource& source : earlier) append(out, source.data);
  append(out, current.data);
  return true;
}

std::optional<std::vector<LiveMediaUnit>> unpack_fec_and_red_head_udp_live_push(ByteView packet,
                                                                                uint32_t tsn) {
  const auto head = read_udp_live_media_head(packet);
  if (!head) return std::nullopt;
  ByteReader reader(packet.subspan(head->bytes.size()));
  std::vector<ItemWord> items;
  ItemWord current = ItemWord::read(reader);
  // All words must be read before any duration, because it is the last one that says where the
  // durations are.
  for (; current.more; current = ItemWord::read(reader)) {
    if (items.size() == kMaxRedItems) return std::nullopt;
    items.push_back(current);
  }

  std::vector<uint32_t> durations_ms;
  uint32_t offset_ms = 0;
  for (const ItemWord& item : items) {
    // The sum is the time from the oldest item to the current packet. With two items of 20 ms it
    // starts at 40; the loop below sets the first back by 40, takes off 20, and sets the second
    // back by 20.
    offset_ms += durations_ms.emplace_back(current.duration_field == kHasDurationBytes
                                               ? reader.read<uint8_t>()
                                               : item.duration_field * kDurationUnitMs);
  }

  std::vector<LiveMediaUnit> units;
  for (size_t i = 0; i < items.size(); ++i) {
    const size_t position = packet.size() - reader.remaining();
    const ByteView data = reader.take(items[i].size);
    if (data.size() < 2) {
      fec_error("[RED] unpack_fec_and_red_head failed! 3, vec_red_len[i] = %zu, offset = %zu\n",
                items[i].size, position);
      return std::nullopt;
    }
    const auto distance = static_cast<uint32_t>(items.size() - i);
    // For tsn 1 and two items, the older one's number would wrap. It is still read, to keep the
    // reader and the offset in step, and then left out; the other gets number 0.
    auto unit = make_unit(*head, data, items[i].has_extensions, tsn - distance);
    if (!unit) return std::nullopt;
    unit->timestamp -= offset_ms;
    offset_ms -= durations_ms[i];
    // A receiver that joins just after the 16-bit number wrapped has no numbers for these.
    if (distance <= tsn) units.push_back(std::move(*unit));
  }
  // The current data is whatever remains; the length in its word is not consulted.
  auto unit = make_unit(*head, reader.rest(), current.has_extensions, tsn);
  if (!unit || !reader.ok()) return std::nullopt;
  units.push_back(std::move(*unit));
  return units;
}

std::optional<LiveMediaUnit> read_udp_live_media_unit(ByteView packet, uint32_t tsn) {
  const auto head = read_udp_live_media_head(packet);
  if (!head) return std::nullopt;
  // A packet without copies has no item word, so the media head's own flag tells of extensions.
  return make_unit(*head, packet.subspan(head->bytes.size()), head->has_extensions, tsn);
}

}  // namespace plax
