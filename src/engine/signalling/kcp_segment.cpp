/*
 * Writes and reads the wire form of segments. The appending side packs segments into as few new
 * datagrams as their order allows, and the parsing side takes a datagram apart again, accepting it
 * whole or not at all. Both go through the head's fields in the same order, so a change to one
 * needs the same change in the other.
 */
#include "engine/signalling/kcp_segment.h"

#include "net/marshal.h"

namespace plax {
namespace {

constexpr uint32_t kConversationId = 0;

}  // namespace

void append_kcp_segment(const KcpSegment& segment, std::vector<Bytes>& datagrams) {
  PPN::BlockBuffer buffer;
  PPN::Pack pack(buffer);
  pack.push_uint32(kConversationId);
  pack.push_uint8(static_cast<uint8_t>(segment.kind));
  pack.push_uint8(segment.fragments_left);
  pack.push_uint16(segment.free_window);
  pack.push_uint32(segment.timestamp_ms);
  pack.push_uint32(segment.sn);
  pack.push_uint32(segment.next_expected_sn);
  pack.push_uint32(static_cast<uint32_t>(segment.data.size()));
  pack.push(segment.data);

  const ByteView bytes = pack.bytes();
  // A segment is never split. One with the full 1376 bytes of data comes to 1400 with its head and
  // so fills a datagram alone.
  if (datagrams.empty() || datagrams.back().size() + bytes.size() > KcpSegment::kMaxDatagramBytes) {
    datagrams.emplace_back();
  }
  datagrams.back().insert(datagrams.back().end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<KcpSegment>> parse_kcp_datagram(ByteView datagram) {
  std::vector<KcpSegment> segments;
  // The body runs at least once, so an empty datagram fails the size check instead of yielding an
  // empty list.
  do {
    if (datagram.size() < KcpSegment::kHeadBytes) return std::nullopt;
    PPN::Unpack head(datagram);
    if (head.pop_uint32() != kConversationId) return std::nullopt;

    KcpSegment& segment = segments.emplace_back();
    segment.kind = static_cast<KcpSegment::Kind>(head.pop_uint8());
    segment.fragments_left = head.pop_uint8();
    segment.free_window = head.pop_uint16();
    segment.timestamp_ms = head.pop_uint32();
    segment.sn = head.pop_uint32();
    segment.next_expected_sn = head.pop_uint32();
    const size_t length = head.pop_uint32();
    datagram = datagram.subspan(KcpSegment::kHeadBytes);

    // The kind was cast from an arbitrary byte and the length is the peer's claim, so both are
    // checked before the data is cut out.
    if (segment.kind < KcpSegment::Kind::kData || segment.kind > KcpSegment::Kind::kWindowAnswer ||
        length > datagram.size() || length > KcpSegment::kMaxDataBytes) {
      return std::nullopt;
    }
    segment.data = to_bytes(datagram.first(length));
    datagram = datagram.subspan(length);
  } while (!datagram.empty());
  return segments;
}

}  // namespace plax
