// Wraps packets that are sent again into retransmission packets, and unwraps them. Thread-safe.
//
//   packet: tag (6) | body head (1) | one bare packet, or groups; 1400 bytes at most
//   group:  u64 uid or u32 ssrc | items
//   item:   u8 last of group (bit 7) and media type | u16 length | the packet
//
// The media type of a bare packet is in the tag's flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/protocol/packet_tag.h"
#include "engine/recovery/packed_item.h"

namespace plax {

struct RtxRequest {
  uint64_t uid = 0;
  uint32_t ssrc = 0;
  MediaKind media_type = MediaKind::kAudio;
  std::vector<Bytes> packets{};
};

class RtxPacker {
 public:
  static constexpr size_t kMaxPacketBytes = 1400;

  // Version 2 names streams by ssrc; any other is version 1, which names them by uid.
  RtxPacker(int version, std::shared_ptr<PacketTsnAllocator> tags);

  // A retransmission at first.
  void set_tag_type(TagType type) { tag_type_ = type; }

  // Ignores a request that is empty, or whose stream and media type already have one waiting.
  void add_packets(RtxRequest request);
  // One packet for each one added since the last call, except those too long to be wrapped.
  // Version 1 writes the uid only with `by_uid`.
  std::vector<PackedItem> pack(bool by_uid);
  // The retransmission packet that wraps `packet_bytes` in a group, as version 2 always does;
  // nothing when it is too long to be wrapped.
  std::optional<size_t> grouped_size(size_t packet_bytes) const;
  // Reads every form; a bare packet is put down to `sender_uid`. A malformed packet gives the items
  // that could be read.
  std::vector<PackedItem> unpack(uint64_t sender_uid, ByteView packet);

  // Packets added, and unpacked.
  uint64_t sent_count() const { return sent_count_; }
  uint64_t received_count() const { return received_count_; }

 private:
  std::optional<PackedItem> wrap(ArqBodyHead head, const RtxRequest& request, ByteView packet);

  const bool by_ssrc_;
  const std::shared_ptr<PacketTsnAllocator> tags_;
  std::atomic<TagType> tag_type_{TagType::kRtx};
  std::mutex mutex_;
  std::map<std::pair<uint64_t, MediaKind>, RtxRequest> pending_;
  std::atomic<uint64_t> sent_count_{0};
  std::atomic<uint64_t> received_count_{0};
};

}  // namespace plax
