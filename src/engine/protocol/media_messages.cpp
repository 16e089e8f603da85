/*
 * Writes and reads the header in front of each video fragment, in a short form or an escaped one
 * that the reader tells by its two count bytes.
 */
#include "engine/protocol/media_messages.h"

namespace plax {
namespace {

constexpr uint8_t kEscape = 255;

}  // namespace

void VIDEO_PACKET_HEADER::marshal(PPN::Pack& pack) const {
  pack.push_uint32(frame_num);
  // One large value escapes both: index 3 of 300 becomes FF FF, then 3 and 300.
  if (index >= kEscape || total >= kEscape) {
    pack.push_uint8(kEscape).push_uint8(kEscape).push_uint16(index).push_uint16(total);
  } else {
    pack.push_uint8(static_cast<uint8_t>(index)).push_uint8(static_cast<uint8_t>(total));
  }
}

void VIDEO_PACKET_HEADER::unmarshal(PPN::Unpack& unpack) {
  frame_num = unpack.pop_uint32();
  index = unpack.pop_uint8();
  total = unpack.pop_uint8();
  if (index == kEscape && total == kEscape) {
    index = unpack.pop_uint16();
    total = unpack.pop_uint16();
  }
}

}  // namespace plax
