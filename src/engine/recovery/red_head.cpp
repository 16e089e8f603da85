/*
 * Writes and reads audio packets that carry copies of earlier packets in front of the current
 * unit. All item heads come first, then the item bodies in the same order, then the current unit,
 * so a reader must go through every head before it can find a body. The compact version stores
 * short distances from the current packet, where the others store full numbers and whole coding
 * units.
 */
#include "engine/recovery/red_head.h"

#include <algorithm>

#include "base/byte_io.h"
#include "engine/recovery/fec_log.h"

namespace plax {
namespace {

constexpr size_t kUnitBudget = 1300;
constexpr int kCompactVersion = 3;
constexpr uint16_t kCompactMoreBit = 0x8000;
constexpr uint8_t kFullItemMark = 0x60;
constexpr uint8_t kFullMoreBit = 0x80;

struct Item {
  uint32_t source_number = 0;
  size_t size = 0;
  ByteView body{};
};

// For versions other than the compact one this is also the size written into the item head, so it
// must equal what pack_coding_unit appends, or the reader would cut the bodies in the wrong
// places.
size_t unit_size(const RedSource& source, int version) {
  return source.data.size() + (fec_version_has_checksums(version) ? 8 : 6);
}

// Goes back from the newest copy and stops at the first that does not fit, so the kept ones run
// without a gap up to the current packet. With a current unit of 500 and earlier units of 300, 400
// and 300, the total goes 800, 1200, 1500, and the last two stay.
std::span<const RedSource> fit_to_budget(std::span<const RedSource> earlier, size_t current_size,
                                         int version) {
  size_t count = 0;
  for (size_t total = current_size; count < earlier.size(); ++count) {
    total += unit_size(earlier[earlier.size() - 1 - count], version);
    if (total > kUnitBudget) break;
  }
  return earlier.last(count);
}

// Leaves `reader` at the current unit.
std::optional<std::vector<Item>> read_items(ByteReader& reader, const SessionFecPacket& packet) {
  std::vector<Item> items;
  for (bool more = packet.has_red_items; more;) {
    // Bounds the list, as the packet itself says whether another item follows.
    if (items.size() == kMaxRedItems) return std::nullopt;
    Item& item = items.emplace_back();
    if (packet.version == kCompactVersion) {
      const auto word = reader.read<uint16_t>();
      // The top bit says that more follow and the other 15 are the size: 0x8065 means 101 bytes
      // and another item.
      more = word & kCompactMoreBit;
      item.size = word & ~kCompactMoreBit;
      item.source_number = packet.head.source_number - reader.read<uint8_t>();
    } else {
      more = reader.read<uint8_t>() & kFullMoreBit;
      item.size = reader.read<uint16_t>();
      item.source_number = reader.read<uint32_t>();
    }
  }
  for (Item& item : items) {
    const size_t offset = packet.body.size() - reader.remaining();
    item.body = reader.take(item.size);
    // The compact layout needs one byte for the sequence distance and at least one of data.
    if (item.body.size() < 2) {
      fec_error("[RED] unpack_fec_and_red_head failed! 3, vec_red_len[i] = %zu, offset = %zu\n",
                item.size, offset);
      return std::nullopt;
    }
  }
  return items;
}

bool check_red_head(const FecHead& head) {
  if (head.tsn != head.source_number) {
    fec_error("[FEC] unpack_fec_and_red_head failed! 1, i_recv_pkt = %u, curSentSrcPkt = %u\n",
              head.tsn, head.source_number);
    return false;
  }
  if (head.code != kRedCode) {
    fec_error("[FEC] unpack_fec_and_red_head failed! 2, cur_k = %d, cur_n = %d, cur_ni = %d\n",
              head.code.k, head.code.n, head.index);
    return false;
  }
  return true;
}

}  // namespace

void pack_fec_and_red_head(Bytes& out, const FecHead& head, int version, ByteView unit,
                           uint32_t audio_sequence, std::span<const RedSource> earlier) {
  earlier = fit_to_budget(earlier, unit.size(), version);
  pack_fec_head_plax(out, head, version, unit, !earlier.empty());
  // Numbers are derived from position alone, so `earlier` must hold the direct predecessors,
  // oldest first. For source number 1000 and three copies they are 997, 998 and 999.
  size_t distance = earlier.size();
  for (const RedSource& source : earlier) {
    const bool more = distance > 1;
    if (version == kCompactVersion) {
      append_le<uint16_t>(out, (1 + source.data.size()) | (more ? kCompactMoreBit : 0));
      append_le<uint8_t>(out, distance);
    } else {
      out.push_back(more ? kFullItemMark | kFullMoreBit : kFullItemMark);
      append_le<uint16_t>(out, unit_size(source, version));
      append_le<uint32_t>(out, head.source_number - distance);
    }
    --distance;
  }
  for (const RedSource& source : earlier) {
    if (version == kCompactVersion) {
      // Only one byte is kept, so the copy's sequence must lie at most 255 behind the current one.
      append_le<uint8_t>(out, audio_sequence - source.audio_sequence);
      append(out, source.data);
    } else {
      pack_coding_unit(out, source.data, fec_version_has_checksums(version), source.audio_sequence);
    }
  }
  append(out, unit);
}

std::optional<std::vector<RedEntry>> unpack_fec_and_red_head(const SessionFecPacket& packet) {
  if (!check_red_head(packet.head)) return std::nullopt;
  ByteReader reader(packet.body);
  const auto items = read_items(reader, packet);
  // By now the items have been read, and what remains is the current unit, which the checksum
  // covers.
  if (!items || !verify_fec_checksum(packet.checksum, reader.rest())) return std::nullopt;
  const bool with_checksums = packet.checksum.has_value();
  const auto current = unpack_coding_unit(reader.rest(), with_checksums);
  if (!current || current->size() < sizeof(uint32_t)) return std::nullopt;
  const auto audio_sequence = ByteReader(*current).read<uint32_t>();

  std::vector<RedEntry> entries;
  for (const Item& item : *items) {
    Bytes payload;
    if (packet.version == kCompactVersion) {
      // Puts the full sequence back in front, so a copy has the same layout as the current unit:
      // 5000 with a distance of 1 gives 4999.
      append_le<uint32_t>(payload, audio_sequence - item.body[0]);
      append(payload, item.body.subspan(1));
    } else if (const auto data = unpack_coding_unit(item.body, with_checksums)) {
      append(payload, *data);
    } else {
      // One unreadable copy discards the whole packet, the current unit included.
      return std::nullopt;
    }
    entries.push_back({item.source_number, std::move(payload), true});
  }
  entries.push_back({packet.head.source_number, to_bytes(*current), false});
  // The receiver passes entries on in this order, oldest first, whatever order the packet had.
  std::ranges::sort(entries, {}, &RedEntry::source_number);
  return entries;
}

}  // namespace plax
