#include "engine/protocol/video_frame_head.h"

#include "engine/protocol/wire.h"

namespace plax {
namespace {

void long_layout(auto& head, auto& io) {
  using wire::bits;
  io(head.payload_offset, head.timestamp_ms,
     wire::word<uint32_t>(bits<16>(head.width), bits<16>(head.height)), head.gop_index,
     head.frame_type, wire::zero<uint8_t>(), wire::word<uint8_t>(bits<2>(head.rotation)),
     wire::word<uint32_t>(bits<1>(head.reset_toggle)));
}

VideoFrameType type_of_first_nal_unit(ByteView payload) {
  constexpr size_t kStartCodeSize = 4;
  constexpr uint8_t kNonIdrSlice = 1;
  if (payload.size() <= kStartCodeSize) return VideoFrameType::kUnknown;
  return (payload[kStartCodeSize] & 0x1F) == kNonIdrSlice ? VideoFrameType::kDelta
                                                          : VideoFrameType::kKey;
}

Bytes join(const PPN::Pack& head, ByteView payload) {
  Bytes frame;
  frame.reserve(head.size() + payload.size());
  frame.assign(head.data(), head.data() + head.size());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

}  // namespace

std::optional<VideoFrameHead> VideoFrameHead::parse(ByteView frame) {
  if (frame.size() < kSize) return std::nullopt;
  PPN::Unpack unpack(frame);
  wire::Reader reader(unpack);
  VideoFrameHead head;
  long_layout(head, reader);
  if (head.payload_offset >= frame.size()) return std::nullopt;
  return head;
}

std::optional<VideoFrameHead> VideoFrameHead::parse_short(ByteView frame) {
  if (frame.size() < kSize) return std::nullopt;
  PPN::Unpack unpack(frame);
  VideoFrameHead head;
  wire::Reader{unpack}(wire::zero<uint32_t>(), head.timestamp_ms, head.width, head.height);
  head.payload_offset = kShortSize;
  head.frame_type = type_of_first_nal_unit(unpack.bytes());
  return head;
}

Bytes VideoFrameHead::wrap(ByteView payload) const {
  VideoFrameHead head = *this;
  head.payload_offset = kSize;
  PPN::BlockBuffer buffer;
  PPN::Pack pack(buffer);
  wire::Writer writer(pack);
  long_layout(head, writer);
  return join(pack, payload);
}

Bytes VideoFrameHead::wrap_short(ByteView payload) const {
  PPN::BlockBuffer buffer;
  PPN::Pack pack(buffer);
  wire::Writer{pack}(static_cast<uint32_t>(payload.size()), timestamp_ms, width, height);
  return join(pack, payload);
}

}  // namespace plax
