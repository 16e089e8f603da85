#include "engine/recovery/nack_packer.h"

#include <algorithm>
#include <span>
#include <utility>

namespace plax {
namespace {

constexpr size_t kMaxPacketSize = 1300;
constexpr size_t kItemHeadSize = 2;
constexpr size_t kRangeSize = 8;
constexpr size_t kSmallestItem = kItemHeadSize + kRangeSize;
constexpr uint32_t kMaskBits = 32;

struct Range {
  uint32_t base = 0;
  uint32_t mask = 0;
};

std::vector<Range> compress_ranges(const std::vector<uint32_t>& sequences) {
  std::vector<Range> ranges;
  for (const uint32_t sequence : sequences) {
    const uint32_t bit = ranges.empty() ? kMaskBits : sequence - ranges.back().base - 1;
    if (bit < kMaskBits) {
      ranges.back().mask |= 1U << bit;
    } else {
      ranges.push_back({sequence, 0});
    }
  }
  return ranges;
}

void expand_range(Range range, std::vector<uint32_t>& sequences) {
  sequences.push_back(range.base);
  for (uint32_t bit = 0; bit < kMaskBits; ++bit) {
    if (range.mask >> bit & 1) sequences.push_back(range.base + 1 + bit);
  }
}

// Fills packets with items, carrying a group over to the next packet where one is full.
class NackWriter {
 public:
  NackWriter(bool by_ssrc, PacketTsnAllocator& tags) : by_ssrc_(by_ssrc), tags_(tags) {}

  void add(uint64_t key, MediaKind kind, std::span<const Range> ranges) {
    while (!ranges.empty()) {
      if (key != group_key_) close_group();
      if (ranges_that_fit() == 0) finish_packet();
      ranges = ranges.subspan(write_item(key, kind, ranges));
      if (room() < group_key_size(by_ssrc_) + kSmallestItem) finish_packet();
    }
  }

  std::vector<PackedItem> finish() {
    finish_packet();
    return std::move(packets_);
  }

 private:
  size_t room() const { return kMaxPacketSize - kArqHeadSize - body_.size(); }

  // Version 2 leaves four bytes of a packet unused.
  size_t ranges_that_fit() const {
    const size_t overhead =
        (group_key_ ? 0 : group_key_size(by_ssrc_)) + kItemHeadSize + (by_ssrc_ ? 4 : 0);
    return (room() - overhead) / kRangeSize;
  }

  size_t write_item(uint64_t key, MediaKind kind, std::span<const Range> ranges) {
    const size_t count = std::min(ranges.size(), ranges_that_fit());
    if (!group_key_) append_group_key(body_, by_ssrc_, key);
    group_key_ = key;
    last_item_at_ = body_.size();
    body_.push_back(static_cast<uint8_t>(kind) & ~kLastItemOfGroup);
    append_le<uint8_t>(body_, count);
    for (const Range& range : ranges.first(count)) {
      append_le<uint32_t>(body_, range.base);
      append_le<uint32_t>(body_, range.mask);
    }
    return count;
  }

  void close_group() {
    if (group_key_) body_[last_item_at_] |= kLastItemOfGroup;
    group_key_.reset();
  }

  void finish_packet() {
    if (body_.empty()) return;
    close_group();
    Bytes packet = start_arq_packet(tags_.alloc(TagType::kNack),
                                    by_ssrc_ ? ArqBodyHead::kBySsrc : ArqBodyHead::kByUid);
    append(packet, body_);
    packets_.push_back({.bytes = std::move(packet)});
    body_.clear();
  }

  const bool by_ssrc_;
  PacketTsnAllocator& tags_;
  Bytes body_;
  std::optional<uint64_t> group_key_;  // Of the open group.
  size_t last_item_at_ = 0;
  std::vector<PackedItem> packets_;
};

}  // namespace

NackPacker::NackPacker(int version, std::shared_ptr<PacketTsnAllocator> tags)
    : by_ssrc_(version == 2), tags_(std::move(tags)) {}

void NackPacker::add_nack(const NackRequest& request) {
  if (request.sequences.empty()) return;
  sent_count_ += request.sequences.size();
  const std::lock_guard lock(mutex_);
  pending_[by_ssrc_ ? request.ssrc : request.uid].try_emplace(request.media_type,
                                                              request.sequences);
}

std::vector<PackedItem> NackPacker::pack() {
  const std::lock_guard lock(mutex_);
  NackWriter writer(by_ssrc_, *tags_);
  for (const auto& [key, requests] : std::exchange(pending_, {})) {
    for (const auto& [kind, sequences] : requests) {
      writer.add(key, kind, compress_ranges(sequences));
    }
  }
  return writer.finish();
}

std::vector<NackRequest> NackPacker::unpack(ByteView packet) {
  std::vector<NackRequest> requests;
  const auto opened = open_arq_packet(packet, *tags_);
  const bool by_ssrc = opened && opened->head == ArqBodyHead::kBySsrc;
  if (!opened || (!by_ssrc && opened->head != ArqBodyHead::kByUid)) return requests;

  ByteReader reader(opened->body);
  while (reader.remaining() >= group_key_size(by_ssrc) + kSmallestItem) {
    const auto stream = read_group_key<NackRequest>(reader, by_ssrc);
    for (bool last = false; !last && reader.remaining() >= kSmallestItem;) {
      NackRequest& request = requests.emplace_back(stream);
      const auto item = reader.read<uint8_t>();
      last = item & kLastItemOfGroup;
      request.media_type = static_cast<MediaKind>(item & ~kLastItemOfGroup);
      for (int left = reader.read<uint8_t>(); left > 0 && reader.remaining() >= kRangeSize;
           --left) {
        expand_range({reader.read<uint32_t>(), reader.read<uint32_t>()}, request.sequences);
      }
      received_count_ += request.sequences.size();
    }
  }
  return requests;
}

}  // namespace plax
