/*
 * Queues packets that are to be sent again, wraps each in a retransmission packet of its own, and
 * takes such packets apart on receipt. add_packets files a request under its stream and media
 * type; pack empties that queue and passes each packet to wrap. Both hold mutex_. unpack leaves
 * the queue alone and goes by the body head in the packet, not by this object's version.
 */
#include "engine/recovery/rtx_packer.h"

#include <cstdio>
#include <limits>

namespace plax {
namespace {

constexpr size_t kItemHeadSize = 3;

void print_notice(const char* text) {
  std::printf("[Davavevizi]%s\n", text);
}

// Each group needs room for its key, an item head and at least one byte, so a shorter tail is
// ignored. An item that cannot be read in full ends the reading, and the items before it are kept.
std::vector<PackedItem> read_groups(ByteView body, bool by_ssrc) {
  std::vector<PackedItem> items;
  ByteReader reader(body);
  while (reader.remaining() > group_key_size(by_ssrc) + kItemHeadSize) {
    const auto stream = read_group_key<PackedItem>(reader, by_ssrc);
    for (bool last = false; !last;) {
      const auto mark = reader.read<uint8_t>();
      const ByteView carried = reader.take(reader.read<uint16_t>());
      if (!reader.ok()) return items;
      last = mark & kLastItemOfGroup;
      PackedItem& item = items.emplace_back(stream);
      item.media_type = static_cast<MediaKind>(mark & ~kLastItemOfGroup);
      item.bytes = to_bytes(carried);
    }
  }
  return items;
}

}  // namespace

RtxPacker::RtxPacker(int version, std::shared_ptr<PacketTsnAllocator> tags)
    : by_ssrc_(version == 2), tags_(std::move(tags)) {}

void RtxPacker::add_packets(RtxRequest request) {
  if (request.packets.empty()) return;
  sent_count_ += request.packets.size();
  const std::pair key{by_ssrc_ ? request.ssrc : request.uid, request.media_type};
  const std::lock_guard lock(mutex_);
  // The key was copied out before the request is moved. A second request for the same key leaves
  // the waiting one as it is.
  if (!pending_.try_emplace(key, std::move(request)).second) print_notice("padding_test error!!!");
}

std::vector<PackedItem> RtxPacker::pack(bool by_uid) {
  ArqBodyHead head = by_uid ? ArqBodyHead::kByUid : ArqBodyHead::kSingle;
  if (by_ssrc_) head = ArqBodyHead::kBySsrc;
  const std::lock_guard lock(mutex_);
  std::vector<PackedItem> items;
  for (const auto& [key, request] : std::exchange(pending_, {})) {
    for (const Bytes& packet : request.packets) {
      if (auto item = wrap(head, request, packet)) items.push_back(std::move(*item));
    }
  }
  return items;
}

std::optional<size_t> RtxPacker::grouped_size(size_t packet_bytes) const {
  // By the layout in the header, version 2 adds 6 + 1 + 4 + 3 = 14 bytes, so a packet of 1386
  // bytes still fits and one of 1387 does not.
  const size_t bytes = kArqHeadSize + group_key_size(by_ssrc_) + kItemHeadSize + packet_bytes;
  return bytes > kMaxPacketBytes ? std::nullopt : std::optional(bytes);
}

std::vector<PackedItem> RtxPacker::unpack(uint64_t sender_uid, ByteView packet) {
  std::vector<PackedItem> items;
  const auto opened = open_arq_packet(packet, *tags_);
  if (!opened || opened->body.empty()) return items;
  if (opened->head == ArqBodyHead::kSingle) {
    items.push_back({.uid = sender_uid,
                     .media_type = MediaKind{opened->tag.flag},
                     .has_client_id = true,
                     .bytes = to_bytes(opened->body)});
  } else if (opened->head == ArqBodyHead::kByUid || opened->head == ArqBodyHead::kBySsrc) {
    items = read_groups(opened->body, opened->head == ArqBodyHead::kBySsrc);
  }
  received_count_ += items.size();
  return items;
}

std::optional<PackedItem> RtxPacker::wrap(ArqBodyHead head, const RtxRequest& request,
                                          ByteView packet) {
  const bool bare = head == ArqBodyHead::kSingle;
  const size_t overhead = kArqHeadSize + (bare ? 0 : group_key_size(by_ssrc_) + kItemHeadSize);
  // Checked before a tag is allocated, so that a dropped packet takes none.
  if (overhead + packet.size() > kMaxPacketBytes) {
    if (bare) print_notice("padding_test1 error!!!!");
    return std::nullopt;
  }

  const auto kind = static_cast<uint8_t>(request.media_type);
  PackedItem item{.media_type = request.media_type,
                  .has_client_id = bare,
                  .has_stream_ssrc = by_ssrc_,
                  .bytes = start_arq_packet(tags_->alloc(tag_type_, bare ? kind : 0), head)};
  if (by_ssrc_) {
    item.ssrc = request.ssrc;
  } else {
    // A packet that names its uid inside goes to everyone.
    item.uid = bare ? request.uid : std::numeric_limits<uint64_t>::max();
  }
  if (!bare) {
    append_group_key(item.bytes, by_ssrc_, by_ssrc_ ? request.ssrc : request.uid);
    // Each group written here has one item, so the last mark is always set: media type 1 becomes
    // 0x81, and read_groups masks bit 7 off again.
    item.bytes.push_back(kind | kLastItemOfGroup);
    append_le<uint16_t>(item.bytes, packet.size());
  }
  append(item.bytes, packet);
  return item;
}

}  // namespace plax
